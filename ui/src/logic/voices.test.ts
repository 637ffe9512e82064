import { describe, expect, it } from "vitest";
import {
  narratorSpeakerOf,
  narratorVoiceOf,
  addAudition,
  auditionCaption,
  auditionPassage,
  auditionVoiceId,
  auditionsKey,
  auditionsReducer,
  auditionsStart,
  countdownAt,
  listenMinutes,
  listenableVoices,
  readAuditions,
  trimPassage,
  wholeSeconds,
  type Audition,
  type AuditionsAction,
} from "./voices";

const words = (n: number, w = "word") => Array.from({ length: n }, () => w).join(" ");

describe("trimPassage", () => {
  it("keeps a short text, whitespace folded", () => {
    expect(trimPassage("  a\n\n b\tc  ", 450)).toBe("a b c");
  });
  it("cuts at the last sentence end past 40 % of the limit", () => {
    const text = `${"a".repeat(299)}. ${"b".repeat(700)}`;
    expect(trimPassage(text, 450)).toBe(`${"a".repeat(299)}.`);
  });
  it("cuts at a blank with an ellipsis when the only sentence end is early", () => {
    const text = `${"a".repeat(99)}. ${words(200)}`;
    const cut = trimPassage(text, 450);
    expect(cut.endsWith("…")).toBe(true);
    expect([...cut].length).toBeLessThanOrEqual(451);
    expect(cut.endsWith(" …")).toBe(false);
  });
  it("keeps a closing quotation mark inside the cut", () => {
    const text = `${"a".repeat(250)}.” ${"b".repeat(400)}`;
    expect(trimPassage(text, 450)).toBe(`${"a".repeat(250)}.”`);
  });
  it("cuts a text without blanks whole", () => {
    expect(trimPassage("x".repeat(500), 450)).toBe(`${"x".repeat(450)}…`);
  });
});

describe("auditionPassage", () => {
  it("prefers the first paragraph of 120 characters", () => {
    const sections = [{ title: "A", paragraphs: ["s".repeat(80), "l".repeat(130)] }];
    expect(auditionPassage(sections)).toBe("l".repeat(130));
  });
  it("else takes the first non-empty one", () => {
    expect(auditionPassage([{ title: "A", paragraphs: ["  ", "Short one."] }])).toBe("Short one.");
    expect(auditionPassage([])).toBe("");
  });
});

describe("auditions", () => {
  const a = (voiceId: string, text: string, path: string): Audition => ({
    voiceId,
    voiceName: voiceId,
    text,
    path,
    createdAt: 1,
  });
  it("a new reading replaces the same voice and text, and moves to the top", () => {
    const list = [a("v1", "t", "/1.wav"), a("v2", "t", "/2.wav")];
    expect(addAudition(list, a("v2", "t", "/3.wav")).map((x) => x.path)).toEqual([
      "/3.wav",
      "/1.wav",
    ]);
    expect(addAudition(list, a("v3", "u", "/1.wav")).map((x) => x.path)).toEqual([
      "/1.wav",
      "/2.wav",
    ]);
  });
  it("keeps at most 40", () => {
    let list: Audition[] = [];
    for (let i = 0; i < 41; i++) list = addAudition(list, a(`v${i}`, "t", `/${i}.wav`));
    expect(list).toHaveLength(40);
    expect(list[0].path).toBe("/40.wav");
    expect(list.some((x) => x.path === "/0.wav")).toBe(false);
  });
  it("reads only well-formed entries, and nothing from a broken store", () => {
    const store = (value: string | null) => ({ getItem: () => value });
    expect(readAuditions("p", store(null))).toEqual([]);
    expect(readAuditions("p", store("{"))).toEqual([]);
    expect(readAuditions("p", store('{"a":1}'))).toEqual([]);
    const good = a("v", "t", "/x.wav");
    expect(readAuditions("p", store(JSON.stringify([good, { voiceId: 3 }])))).toEqual([good]);
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(readAuditions("p", refusing)).toEqual([]);
    expect(auditionsKey("p1")).toBe("qlm.auditions.p1");
  });
  it("captions the passage or a quoted start", () => {
    expect(auditionCaption("Hello", " Hello ")).toBe("This passage");
    expect(auditionCaption("Other", "Hello")).toBe("“Other”");
    expect(auditionCaption("x".repeat(61), "Hello")).toBe(`“${"x".repeat(60)}…”`);
  });
});

describe("listening", () => {
  it.each([
    [[words(100)], 1],
    [[words(10)], 1],
    [[words(200), words(265)], 3],
    [[], 1],
  ])("%# estimate", (paragraphs, minutes) => expect(listenMinutes(paragraphs)).toBe(minutes));

  it("offers stock voices and voices with a recording", () => {
    const voices = [
      { id: "a", is_stock: true, sample_path: null },
      { id: "b", is_stock: false, sample_path: "/v/b.wav" },
      { id: "c", is_stock: false, sample_path: null },
    ];
    expect(listenableVoices(voices).map((v) => v.id)).toEqual(["a", "b"]);
  });
});

describe("recording countdown", () => {
  it.each([
    [0, true, 20],
    [1999, true, 20],
    [2000, false, 20],
    [3100, false, 19],
    [30000, false, 0],
  ])("%i ms", (ms, ready, left) =>
    expect(countdownAt(20, ms)).toEqual({ gettingReady: ready, secondsLeft: left }),
  );
  it("rounds halves up", () => {
    expect(wholeSeconds(5.5)).toBe(6);
    expect(wholeSeconds(5.49)).toBe(5);
  });
});

describe("trying voices on a book", () => {
  const reading = (voiceId: string, path: string): Audition => ({
    voiceId,
    voiceName: voiceId.toUpperCase(),
    text: "The harbour was quiet.",
    path,
    createdAt: 2,
  });
  const run = (...actions: AuditionsAction[]) =>
    actions.reduce(auditionsReducer, auditionsStart([reading("old", "/old.wav")]));
  const long = { title: "One", paragraphs: ["l".repeat(130)] };

  it("the book fills an empty passage, never one the user typed", () => {
    expect(run({ type: "sectionsRead", sections: [long] }).passage).toBe("l".repeat(130));
    const typed = run(
      { type: "passageEdited", passage: "My own line." },
      { type: "sectionsRead", sections: [long] },
    );
    expect(typed.passage).toBe("My own line.");
  });

  it("reading in several voices keeps each reading, and a failed voice leaves its error", () => {
    const s = run(
      { type: "readingsStarted" },
      { type: "voiceReading", voiceName: "A" },
      { type: "readingMade", audition: reading("a", "/a.wav") },
      { type: "voiceReading", voiceName: "B" },
      { type: "readingFailed", voiceName: "B", error: "engine stopped" },
      { type: "voiceReading", voiceName: "C" },
      { type: "readingMade", audition: reading("c", "/c.wav") },
    );
    expect(s.reading).toBe("C");
    expect(s.auditions.map((a) => a.path)).toEqual(["/c.wav", "/a.wav", "/old.wav"]);
    expect(s.error).toBe("B: engine stopped");
    const ended = auditionsReducer(s, { type: "readingsEnded" });
    expect(ended.reading).toBeNull();
    // The error stays until the next round of readings starts.
    expect(ended.error).toBe("B: engine stopped");
    expect(auditionsReducer(ended, { type: "readingsStarted" }).error).toBeNull();
  });

  it("removing a reading leaves the others in order", () => {
    const s = run(
      { type: "readingMade", audition: reading("a", "/a.wav") },
      { type: "auditionRemoved", path: "/old.wav" },
    );
    expect(s.auditions.map((a) => a.path)).toEqual(["/a.wav"]);
  });

  it.each([
    // picked, narrator, first voice, read in
    ["v2", "v1", "v0", "v2"],
    ["", "v1", "v0", "v1"],
    ["", "", "v0", "v0"],
    ["", "", null, ""],
  ])("picked %j, narrator %j, first %j: reads in %j", (picked, narrator, first, id) => {
    expect(auditionVoiceId(picked, narrator, first ? [{ id: first }] : [])).toBe(id);
  });
});

describe("narratorVoiceOf", () => {
  const row = (speaker: string, voice_id: string) => ({ speaker, voice_id });
  it.each([
    ["no cast", [], ""],
    ["the row as the studio writes it", [row("Mara", "m"), row("Narrator", "n")], "n"],
    ["a row spelled in lower case", [row("narrator", "n")], "n"],
    ["a row in capitals", [row("NARRATOR", "n")], "n"],
    ["the first of two spellings", [row("narrator", "a"), row("Narrator", "b")], "a"],
    ["a speaker that only starts like it", [row("Narrator 2", "x")], ""],
  ])("%s", (_n, cast, expected) => expect(narratorVoiceOf(cast)).toBe(expected));

  it.each([
    [[], "Narrator"],
    [[row("narrator", "n")], "narrator"],
    [[row("Mara", "m")], "Narrator"],
  ])("the narrator is cast under the book's own spelling: %j", (cast, speaker) =>
    expect(narratorSpeakerOf(cast)).toBe(speaker),
  );
});
