import { describe, expect, it } from "vitest";
import {
  consentLine,
  libraryFigures,
  libraryHint,
  libraryPanelReducer,
  libraryPanelStart,
  qcRowView,
  studioCastEntry,
  voiceOptionLabel,
  LIBRARY_FALLBACK_HINT,
} from "./library";
import type { StudioLibrary, StudioQcRow } from "../types";

const row = (over: Partial<StudioQcRow>): StudioQcRow => ({
  project_title: "Book",
  chapter_id: "c",
  chapter_title: "One",
  mean_wer: null,
  keep_best_wer: null,
  keep_best_take: null,
  failing_span_count: 0,
  flags: [],
  failed_names: [],
  summary: "",
  ...over,
});

describe("QC history row", () => {
  it.each([
    ["bare row", row({}), ["Checked"], "pass", "passed"],
    [
      "keep-best without a take",
      row({ keep_best_wer: 0.125, mean_wer: null }),
      ["Checked", "Keep-best 13%"],
      "pass",
      "passed",
    ],
    [
      "everything",
      row({
        summary: "2 misses",
        failed_names: ["Aoife", "Niamh"],
        flags: ["names", "missed"],
        keep_best_wer: 0.04,
        keep_best_take: 3,
        mean_wer: 0.105,
        failing_span_count: 2,
      }),
      ["2 misses", "Failed names: Aoife, Niamh", "names · missed", "Keep-best take 3 4%"],
      "fail",
      "failed · WER 11%",
    ],
    [
      "a high error rate with no flagged passage or name passes",
      row({ mean_wer: 0.28 }),
      ["Checked"],
      "pass",
      "passed · WER 28%",
    ],
    [
      "a low error rate with a name said wrong fails",
      row({ mean_wer: 0.05, names_wrong: 1 }),
      ["Checked"],
      "fail",
      "failed · WER 5%",
    ],
    [
      "a zero WER is a figure, not missing",
      row({ mean_wer: 0, keep_best_wer: 0, keep_best_take: 0 }),
      ["Checked", "Keep-best take 0 0%"],
      "pass",
      "passed · WER 0%",
    ],
  ])("%s", (_name, r, details, kind, text) => {
    const v = qcRowView(r);
    expect(v.title).toBe("Book · One");
    expect(v.details).toEqual(details);
    expect(v.pill).toEqual({ kind, text });
  });
});

describe("library panel texts", () => {
  const lib: StudioLibrary = {
    lexicon: [{ id: "1", word: "a", ipa_or_respell: "b" }],
    cast: [],
    qc_history: Array.from({ length: 11 }, () => row({})),
    consent: [
      { voice_id: "v1", voice_name: "Mine", consent_confirmed_at: "2025-01-01T00:00:00+00:00" },
      { voice_id: "v2", voice_name: "Friend", consent_confirmed_at: null },
    ],
    lock_in_note: "",
  };

  it("counts every history row and only consent that was given", () => {
    expect(libraryFigures(lib)).toEqual({ names: 1, voices: 0, qcHistory: 11, consent: 1 });
    expect(libraryFigures(null)).toEqual({ names: 0, voices: 0, qcHistory: 0, consent: 0 });
  });

  it("uses the library's own note, else the fallback", () => {
    expect(libraryHint({ ...lib, lock_in_note: "Kept in ~/.local/share." })).toBe(
      "Kept in ~/.local/share.",
    );
    expect(libraryHint(lib)).toBe(LIBRARY_FALLBACK_HINT);
    expect(libraryHint(null)).toBe(LIBRARY_FALLBACK_HINT);
  });

  it.each([
    [lib.consent[0], "Mine — permission recorded; reuse on the next book"],
    [lib.consent[1], "Friend — no permission on file"],
  ])("consent line %#", (c, line) => {
    expect(consentLine(c)).toBe(line);
  });

  it("marks the user's own voices", () => {
    expect(voiceOptionLabel({ name: "Slate", is_stock: true })).toBe("Slate");
    expect(voiceOptionLabel({ name: "Me", is_stock: false })).toBe("Me (yours)");
  });
});

describe("the studio library panel", () => {
  const library = {
    lexicon: [{ id: "l1", word: "Aoife", ipa_or_respell: "EE-fa" }],
    cast: [],
    qc_history: [],
    consent: [],
    lock_in_note: "",
  } as unknown as StudioLibrary;

  it("a failed read empties the panel but keeps the voice form as typed", () => {
    const typed = [
      { type: "libraryRead", library },
      { type: "speakerEdited", speaker: "Villain" },
      { type: "voiceChosen", voiceId: "v2" },
    ] as const;
    const s = typed.reduce(libraryPanelReducer, libraryPanelStart);
    const failed = libraryPanelReducer(s, { type: "libraryFailed" });
    expect(failed).toEqual({ library: null, speaker: "Villain", voiceId: "v2" });
    expect(libraryPanelReducer(failed, { type: "libraryRead", library }).library).toBe(library);
  });

  it.each([
    // speaker, voice, entry saved (null: the button stays off)
    ["Narrator", "", null],
    ["  ", "v1", null],
    [" Villain ", "v1", { speaker: "Villain", voiceId: "v1" }],
  ])("speaker %j with voice %j", (speaker, voiceId, entry) => {
    expect(studioCastEntry({ speaker, voiceId })).toEqual(entry);
  });
});
