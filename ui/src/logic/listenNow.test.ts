import { describe, expect, it } from "vitest";
import {
  listenButtonLabel,
  listenItems,
  listenMainMove,
  listenMoves,
  listenReadAhead,
  listenReducer,
  listenStart,
  listenStep,
  listenVoice,
  paragraphCache,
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

describe("the buttons", () => {
  const audio = (src: string, currentTime: number, ended: boolean) => ({ src, currentTime, ended });
  it.each<
    [string, ListenAction[], ReturnType<typeof audio> | null, ReturnType<typeof listenMainMove>]
  >([
    ["before any paragraph", [], null, { kind: "play", index: 0 }],
    [
      "while one plays",
      [{ type: "playStarted", index: 1 }, { type: "audioPlaying" }],
      audio("a.wav", 3, false),
      { kind: "pause" },
    ],
    [
      "paused halfway",
      [{ type: "playStarted", index: 1 }, { type: "paused" }],
      audio("a.wav", 3, false),
      { kind: "resume", index: 1 },
    ],
    [
      "paused before its audio started",
      [{ type: "playStarted", index: 1 }, { type: "paused" }],
      audio("a.wav", 0, false),
      { kind: "play", index: 1 },
    ],
    [
      "stopped at the end of the book",
      [{ type: "playStarted", index: 2 }, { type: "ranOut" }],
      audio("a.wav", 9, true),
      { kind: "play", index: 2 },
    ],
    [
      "failed, with no audio loaded",
      [
        { type: "playStarted", index: 1 },
        { type: "playFailed", error: "x" },
      ],
      audio("", 0, false),
      { kind: "play", index: 1 },
    ],
  ])("the main button %s", (_what, actions, player, move) => {
    expect(listenMainMove(run(loaded, ...actions), player)).toEqual(move);
  });

  it("Back and Next step from the current paragraph, or from the first before any", () => {
    expect([listenStep(null, 1), listenStep(2, -1), listenStep(0, 1)]).toEqual([1, 1, 1]);
  });

  it("a paragraph asked past either end stops the player where it was", () => {
    const playing = run(loaded, { type: "playStarted", index: 2 }, { type: "audioPlaying" });
    for (const index of [3, -1]) {
      expect(run(playing, { type: "playStarted", index })).toMatchObject({
        current: 2,
        playing: false,
      });
    }
  });

  it("reads ahead the next two paragraphs that exist", () => {
    expect([listenReadAhead(0, 3), listenReadAhead(1, 3), listenReadAhead(2, 3)]).toEqual([
      [1, 2],
      [2],
      [],
    ]);
  });

  it("reads in the picked voice, else the default one however late it comes", () => {
    expect(listenVoice(listenStart(""), "late")).toBe("late");
    expect(listenVoice(run(loaded, { type: "voiceChosen", voiceId: "v2" }), "d")).toBe("v2");
  });
});

describe("the paragraphs asked of the back end", () => {
  it("asks each once, asks a failed one again, and forgets all on clear", async () => {
    const cache = paragraphCache();
    let asked = 0;
    const ok = () => {
      asked += 1;
      return Promise.resolve(`p${asked}.wav`);
    };
    const first = cache.get(0, ok);
    expect(cache.get(0, ok)).toBe(first);
    expect(await first).toBe("p1.wav");
    expect(asked).toBe(1);

    const failing = cache.get(1, () => Promise.reject(new Error("engine down")));
    await expect(failing).rejects.toThrow("engine down");
    expect(await cache.get(1, ok)).toBe("p2.wav");

    cache.clear();
    expect(await cache.get(0, ok)).toBe("p3.wav");
  });

  it("a call that fails after a clear leaves the newer answer in place", async () => {
    const cache = paragraphCache();
    let refuse: (e: Error) => void = () => undefined;
    const old = cache.get(0, () => new Promise<string>((_, reject) => (refuse = reject)));
    cache.clear();
    const fresh = cache.get(0, () => Promise.resolve("new voice.wav"));
    refuse(new Error("old voice failed"));
    await expect(old).rejects.toThrow();
    expect(cache.get(0, () => Promise.resolve("asked again"))).toBe(fresh);
  });
});
