import { describe, expect, it } from "vitest";
import type { Chapter, WorkProgress } from "../types";
import {
  analysisCounts,
  beginsStage,
  bookNarrationText,
  checkEntries,
  durationText,
  fallbackVoiceNote,
  finishedHours,
  generatedCount,
  narrateInPipeline,
  stageText,
  verificationLadder,
  type ChapterCheckEntry,
} from "./studio";

const narrated: Pick<Chapter, "audio_raw_path" | "audio_master_path" | "state"> = {
  audio_raw_path: "/a/chapter_01.wav",
  audio_master_path: null,
  state: "generated",
};
const passing: ChapterCheckEntry = {
  chapter_id: "c",
  passed: true,
  failing_span_count: 0,
  names_wrong: 0,
};

describe("verificationLadder", () => {
  it.each([
    [
      "no recording",
      { ...narrated, audio_raw_path: null },
      passing,
      "neutral",
      "not generated",
      null,
    ],
    [
      "no report entry",
      narrated,
      undefined,
      "neutral",
      "not checked",
      "Not compared with the manuscript yet — press Check below.",
    ],
    [
      "recogniser error",
      narrated,
      { ...passing, asr_error: "no recogniser" },
      "warn",
      "not checked",
      "no recogniser",
    ],
    [
      "one sentence skipped",
      narrated,
      { ...passing, missing_sentence_count: 1 },
      "fail",
      "text skipped",
      "1 sentence was never spoken. Generate this chapter again.",
    ],
    [
      "two sentences skipped",
      narrated,
      { ...passing, missing_sentence_count: 2 },
      "fail",
      "text skipped",
      "2 sentences were never spoken. Generate this chapter again.",
    ],
    [
      "passages and names",
      narrated,
      { ...passing, passed: false, failing_span_count: 2, names_wrong: 1 },
      "warn",
      "words differ",
      "2 passages differ from the manuscript; 1 name wrong. Use Keep-best below to retry the chapter.",
    ],
    [
      "one passage",
      narrated,
      { ...passing, passed: false, failing_span_count: 1 },
      "warn",
      "words differ",
      "1 passage differs from the manuscript. Use Keep-best below to retry the chapter.",
    ],
    [
      "failed without counts",
      narrated,
      { ...passing, passed: false },
      "warn",
      "words differ",
      "The narration differs from the manuscript. Use Keep-best below to retry the chapter.",
    ],
    [
      "master out of levels",
      { ...narrated, state: "qc_fail", audio_master_path: "/m.mp3" },
      passing,
      "fail",
      "audio fails QC",
      "The words match, but the master is outside ACX levels. See Audio Lab.",
    ],
    [
      "mastered",
      { ...narrated, state: "qc_pass", audio_master_path: "/m.mp3" },
      passing,
      "pass",
      "safe to ship",
      null,
    ],
    ["not mastered", narrated, passing, "neutral", "matches — master next", null],
  ] as const)("%s", (_name, chapter, entry, kind, label, detail) => {
    expect(verificationLadder(chapter, entry)).toEqual({ kind, label, detail });
  });
});

describe("fallbackVoiceNote", () => {
  it.each([
    ["system voice", "Read by the computer's system voice, not the voice cast for it"],
    ["test tone", "Read by a test tone, not the voice cast for it"],
    ["flite", null],
    ["chatterbox", null],
    [undefined, null],
  ] as const)("%s", (engine, start) => {
    const note = fallbackVoiceNote({ ...passing, tts_engine: engine });
    if (start === null) expect(note).toBeNull();
    else expect(note?.startsWith(start)).toBe(true);
  });
  it("says nothing without a check", () => {
    expect(fallbackVoiceNote(undefined)).toBeNull();
  });
});

describe("queue figures", () => {
  const chapters: Pick<Chapter, "state" | "duration_seconds">[] = [
    { state: "split", duration_seconds: null },
    { state: "generated", duration_seconds: 1800 },
    { state: "qc_fail", duration_seconds: 1800 },
    { state: "generating", duration_seconds: null },
  ];
  it("counts narrated chapters and finished hours", () => {
    expect(generatedCount(chapters)).toBe(2);
    expect(finishedHours(chapters)).toBe(1);
  });
  it("says how long a chapter runs, or why it cannot", () => {
    expect(durationText({ state: "generated", duration_seconds: 12.34 })).toBe("12.3s");
    expect(durationText({ state: "qc_pass", duration_seconds: null })).toBe("duration pending");
    expect(durationText({ state: "split", duration_seconds: null })).toBe("not generated");
  });
  it("looks report entries up by chapter id", () => {
    const m = checkEntries([{ chapter_id: "a", passed: true }, { nothing: 1 }, null]);
    expect([...m.keys()]).toEqual(["a"]);
  });
});

describe("analysisCounts", () => {
  const cast = (...speakers: string[]) => speakers.map((speaker) => ({ speaker }));
  it.each([
    ["nothing split or cast", 0, cast(), { chapters: 0, characters: 0 }],
    ["the narrator alone is no character", 3, cast("Narrator"), { chapters: 3, characters: 0 }],
    [
      "characters counted once however they are cased",
      3,
      cast("narrator", "Mara", "mara ", "Tom", ""),
      { chapters: 3, characters: 2 },
    ],
  ])("%s", (_n, n, rows, expected) => {
    expect(analysisCounts(Array.from({ length: n }), rows)).toEqual(expected);
  });
});

describe("progress of long audio work", () => {
  it("reads a stage with its fraction in whole percent", () => {
    const cases: [WorkProgress["stage"], number, string][] = [
      ["speaking", 0, "Speaking 0%"],
      ["checking", 0.499, "Checking against the manuscript 49%"],
      ["mastering", 1, "Mastering 100%"],
      ["mastering", 1.4, "Mastering 100%"],
      ["speaking", -0.1, "Speaking 0%"],
      ["relistening", 0.25, "Listening again to unclear stretches 25%"],
      ["confirming", 0.5, "Confirming missing sentences 50%"],
    ];
    for (const [stage, fraction, text] of cases) expect(stageText({ stage, fraction })).toBe(text);
  });

  it("begins a stage on the first report of an id and on each change of stage only", () => {
    expect(beginsStage(undefined, { stage: "speaking" })).toBe(true);
    expect(beginsStage({ stage: "speaking" }, { stage: "speaking" })).toBe(false);
    expect(beginsStage({ stage: "speaking" }, { stage: "checking" })).toBe(true);
    expect(beginsStage({ stage: "checking" }, { stage: "confirming" })).toBe(true);
  });

  it("tells the chapters done and the time left from the rate so far", () => {
    const start = 1_000_000;
    const cases: [number, number, number, string][] = [
      [0, 4, start + 5_000, "0 of 4 chapters done"],
      [1, 4, start + 120_000, "1 of 4 chapters done · about 6 min left"],
      [3, 4, start + 90_000, "3 of 4 chapters done · about 1 min left"],
      [1, 1, start + 60_000, "1 of 1 chapter done"],
    ];
    for (const [done, total, lastDoneAt, text] of cases)
      expect(bookNarrationText({ done, total, startedAt: start, lastDoneAt })).toBe(text);
  });
});

describe("narrateInPipeline", () => {
  // A stand-in back end: each narration ends when the test says, and says when it is checked.
  function backEnd() {
    const log: string[] = [];
    const runs = new Map<
      string,
      { end: () => void; fail: (e: Error) => void; checked: () => void }
    >();
    const checks = new Map<string, Promise<void>>();
    const generate = (id: string) =>
      new Promise<string>((resolve, reject) => {
        log.push(`start ${id}`);
        let checked = () => {};
        checks.set(id, new Promise<void>((r) => (checked = r)));
        runs.set(id, { end: () => resolve(id), fail: reject, checked: () => checked() });
      });
    const checking = (id: string) => checks.get(id) ?? new Promise<void>(() => {});
    return { log, runs, generate, checking };
  }
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it("starts a chapter's speech once the one before is being checked, and ends with the last", async () => {
    const b = backEnd();
    const done: string[] = [];
    const all = narrateInPipeline(["a", "b", "c"], b.generate, b.checking, (id) => done.push(id));
    await tick();
    expect(b.log).toEqual(["start a"]);
    b.runs.get("a")!.checked();
    await tick();
    expect(b.log).toEqual(["start a", "start b"]); // b speaks while a is heard
    b.runs.get("b")!.end(); // b ended without a check event: c starts all the same
    await tick();
    expect(b.log).toEqual(["start a", "start b", "start c"]);
    b.runs.get("c")!.end();
    let settled = false;
    void all.then(() => (settled = true));
    await tick();
    expect(settled).toBe(false); // a is still being checked
    b.runs.get("a")!.end();
    await all;
    expect(done).toEqual(["b", "c", "a"]);
  });

  it("starts no chapter after a failure and throws the first failure once the started ones end", async () => {
    const b = backEnd();
    const all = narrateInPipeline(["a", "b", "c"], b.generate, b.checking);
    const failed = expect(all).rejects.toThrow("engine gone");
    await tick();
    b.runs.get("a")!.checked();
    await tick();
    b.runs.get("b")!.fail(new Error("engine gone"));
    await tick();
    b.runs.get("a")!.end();
    await failed;
    expect(b.log).toEqual(["start a", "start b"]);
  });
});
