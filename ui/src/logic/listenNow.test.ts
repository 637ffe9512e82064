import { describe, expect, it } from "vitest";
import {
  listenButtonLabel,
  listenItems,
  listenMoves,
  listenReducer,
  listenStart,
  type ListenAction,
  type ListenState,
} from "./listenNow";

const run = (state: ListenState, ...actions: ListenAction[]) =>
  actions.reduce(listenReducer, state);

const sections = [
  { title: "One", paragraphs: ["First.", "Second."] },
  { title: "Two", paragraphs: ["Third."] },
];
const loaded = run(listenStart("v1"), { type: "sectionsLoaded", sections });

describe("the paragraphs", () => {
  it("run through every section in order, each knowing its section", () => {
    expect(listenItems(sections)).toEqual([
      { text: "First.", section: 0, title: "One" },
      { text: "Second.", section: 0, title: "One" },
      { text: "Third.", section: 1, title: "Two" },
    ]);
    expect(listenItems([])).toEqual([]);
  });

  it.each([
    // current, count, back, next
    [null, 3, false, false],
    [0, 3, false, true],
    [1, 3, true, true],
    [2, 3, true, false],
  ])("at %s of %i: Back %s, Next %s", (current, count, back, next) => {
    expect(listenMoves(current, count)).toEqual({ back, next });
  });
});

describe("playing", () => {
  it.each<[string, ListenAction[], string]>([
    ["nothing played yet", [], "Listen"],
    ["a paragraph being prepared", [{ type: "playStarted", index: 0 }], "Preparing…"],
    ["a paragraph playing", [{ type: "playStarted", index: 0 }, { type: "audioPlaying" }], "Pause"],
    [
      "a paused paragraph",
      [{ type: "playStarted", index: 0 }, { type: "audioPlaying" }, { type: "paused" }],
      "Resume",
    ],
    [
      "a paused one resumed",
      [
        { type: "playStarted", index: 1 },
        { type: "audioPlaying" },
        { type: "paused" },
        { type: "resumed" },
      ],
      "Pause",
    ],
    [
      "the end of the book",
      [{ type: "playStarted", index: 2 }, { type: "audioPlaying" }, { type: "ranOut" }],
      "Resume",
    ],
  ])("the main button with %s", (_what, actions, label) => {
    expect(listenButtonLabel(run(loaded, ...actions))).toBe(label);
  });

  it("a failed paragraph stops with its error and stays current; playing it again clears the error", () => {
    const failed = run(
      loaded,
      { type: "playStarted", index: 1 },
      { type: "playFailed", error: "synthesis failed" },
    );
    expect(failed).toMatchObject({
      current: 1,
      playing: false,
      preparing: false,
      error: "synthesis failed",
    });
    expect(listenButtonLabel(failed)).toBe("Resume");
    const again = run(failed, { type: "playStarted", index: 1 });
    expect(again).toMatchObject({ error: null, playing: true, preparing: true });
  });

  it("a new voice stops the player but keeps the place; the speed is kept too", () => {
    const s = run(
      loaded,
      { type: "speedChosen", speed: 1.3 },
      { type: "playStarted", index: 1 },
      { type: "voiceChosen", voiceId: "v2" },
    );
    expect(s).toMatchObject({
      voiceId: "v2",
      current: 1,
      playing: false,
      preparing: false,
      speed: 1.3,
    });
  });
});
