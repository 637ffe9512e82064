import { describe, expect, it } from "vitest";
import {
  analysisCounts,
  checkEntries,
  durationText,
  finishedHours,
  generatedCount,
  verificationLadder,
  type ChapterCheckEntry,
} from "./studio";

const narrated = {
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

describe("queue figures", () => {
  const chapters = [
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
