import { describe, expect, it } from "vitest";
import type { RoyaltyForm } from "../store/forms";
import type { ChapterState, ExportResult } from "../types";
import {
  chapterEntries,
  exportAfterRead,
  exportGates,
  feedAudioCount,
  feedSketch,
  labMeasurements,
  numberFieldValue,
  partyFromForm,
  partyTerms,
  zipPathOf,
} from "./delivery";

const form = (patch: Partial<RoyaltyForm> = {}): RoyaltyForm => ({
  name: "",
  contract_type: "PFH",
  split_percent: 0,
  pfh_rate: 250,
  ...patch,
});

describe("partyFromForm", () => {
  it.each([
    [
      "an untouched form",
      form(),
      { name: "Narrator", contract_type: "PFH", split_percent: 0, pfh_rate: 250 },
    ],
    [
      "a filled form",
      form({ name: "Ida Holm", contract_type: "RS", split_percent: 37.5, pfh_rate: 120 }),
      { name: "Ida Holm", contract_type: "RS", split_percent: 37.5, pfh_rate: 120 },
    ],
    ["a rate of 0 (typed, or the field emptied)", form({ pfh_rate: 0 }), { pfh_rate: 0 }],
    ["a rate that is not a number", form({ pfh_rate: NaN }), { pfh_rate: 0 }],
    ["a split that is not a number", form({ split_percent: NaN }), { split_percent: 0 }],
    ["no contract", form({ contract_type: "" }), { contract_type: "PFH" }],
  ])("%s", (_name, given, expected) => {
    const party = partyFromForm(given, "p1");
    expect(party).toMatchObject({ id: "", project_id: "p1", voice_id: null, ...expected });
  });
});

describe("party and number fields", () => {
  it.each([
    [{ contract_type: "PFH", split_percent: 50, pfh_rate: 250 }, "PFH · 50% · $250/hr"],
    [{ contract_type: "RS", split_percent: 12.5, pfh_rate: null }, "RS · 12.5%"],
    [{ contract_type: "RS_PLUS", split_percent: 0, pfh_rate: 0 }, "RS_PLUS · 0% · $0/hr"],
  ])("terms of %o", (party, line) => {
    expect(partyTerms(party)).toBe(line);
  });

  it.each([
    ["", 0],
    ["  ", 0],
    ["12.5", 12.5],
    ["-3", -3],
  ])("the field text %j counts as %d", (text, value) => {
    expect(numberFieldValue(text)).toBe(value);
  });
});

describe("labMeasurements", () => {
  it("writes levels and length with one decimal", () => {
    expect(
      labMeasurements({
        rms_db: -20.04,
        peak_db: -3.96,
        sample_rate: 44100,
        bitrate: 192,
        duration_seconds: 61.25,
      }),
    ).toBe("RMS -20.0 dB · Peak -4.0 dB · 44100 Hz · 192 kbps · 61.3s");
  });

  it("shows a silent file's missing levels instead of failing", () => {
    const silent = {
      rms_db: null,
      peak_db: null,
      sample_rate: 44100,
      bitrate: 192,
      duration_seconds: 2,
    };
    expect(labMeasurements(silent as never)).toBe(
      "RMS — dB · Peak — dB · 44100 Hz · 192 kbps · 2.0s",
    );
  });
});

const ch = (n: number, state: ChapterState, master: string | null) => ({
  chapter_number: n,
  title: `T${n}`,
  state,
  audio_master_path: master,
});

describe("exportGates", () => {
  it.each([
    ["every chapter mastered", [ch(1, "qc_pass", "/m1"), ch(2, "qc_pass", "/m2")], false, ""],
    [
      "no chapter mastered",
      [ch(1, "generated", null), ch(2, "split", null)],
      false,
      "1. T1; 2. T2",
    ],
    [
      "some mastered",
      [ch(1, "qc_pass", "/m1"), ch(2, "generated", null), ch(3, "split", null)],
      true,
      "2. T2; 3. T3",
    ],
    ["no chapters", [], false, ""],
  ])("%s", (_name, chapters, partial, missing) => {
    const gates = exportGates(chapters);
    expect(gates.partial).toBe(partial);
    expect(chapterEntries(gates.unmastered)).toBe(missing);
  });

  it("lists QC failures in list order as number, full stop, blank and title", () => {
    const gates = exportGates([
      ch(3, "qc_fail", "/m3"),
      ch(5, "qc_pass", "/m5"),
      ch(7, "qc_fail", "/m7"),
    ]);
    expect(chapterEntries(gates.failed)).toBe("3. T3; 7. T7");
  });
});

describe("feed", () => {
  it.each([
    [4, 20, "4"],
    [0, 20, "20"],
    [0, 0, "N"],
  ])("%d episodes and %d chapters count %s audio files", (episodes, chapters, count) => {
    expect(feedAudioCount(episodes, chapters)).toBe(count);
  });

  it("sketches seven lines with enclosures under the address, or its placeholder", () => {
    expect(feedSketch("").split("\n")).toHaveLength(7);
    expect(feedSketch("")).toContain('url="[YOUR MEDIA BASE URL]/….mp3"');
    expect(feedSketch("https://cdn.example.com/show")).toContain(
      'url="https://cdn.example.com/show/….mp3"',
    );
  });
});

describe("exportAfterRead", () => {
  const answer = {
    export_dir: "/out/Book_export",
    not_included: ["No Audible pack: AI narration."],
    names_miss: "Aoife was not heard.",
  };
  it.each([
    [
      "a record without the answer's notes keeps them",
      answer,
      { export_dir: "/out/Book_export" },
      answer,
    ],
    [
      "a record with notes of its own keeps those",
      answer,
      { export_dir: "/out/Book_export", not_included: ["Other."], names_miss: null },
      {
        export_dir: "/out/Book_export",
        not_included: ["Other."],
        names_miss: "Aoife was not heard.",
      },
    ],
    [
      "another export's record is taken as read",
      answer,
      { export_dir: "/out/Book_export_2" },
      { export_dir: "/out/Book_export_2" },
    ],
    ["no record is no export", answer, null, null],
    ["nothing held", null, { export_dir: "/x" }, { export_dir: "/x" }],
  ])("%s", (_name, held, read, expected) => {
    expect(exportAfterRead(held as ExportResult | null, read as ExportResult | null)).toEqual(
      expected,
    );
  });
});

describe("zipPathOf", () => {
  it.each([
    [{ export_dir: "/out/Book/1", wide_zip: "/elsewhere/w.zip" }, "/elsewhere/w.zip"],
    [{ export_dir: "/out/Book/1" }, "/out/Book/1/wide-distribution.zip"],
    [{ export_dir: "/out/Book/1", wide_zip: null }, "/out/Book/1/wide-distribution.zip"],
  ])("%o", (result, path) => {
    expect(zipPathOf(result)).toBe(path);
  });
});
