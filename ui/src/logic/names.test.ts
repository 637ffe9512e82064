import { describe, expect, it } from "vitest";
import {
  candidateFieldValue,
  candidateSpoken,
  emptyPronunciationDraft,
  flaggedWordDetail,
  hasPhonetic,
  hypothesisHint,
  pronunciationDraftReducer,
  pronunciationEntry,
  pronunciationPill,
  type PronunciationDraftAction,
} from "./names";

describe("pronunciation source", () => {
  it.each([
    ["project", "info", "this book"],
    ["studio", "neutral", "every book"],
  ])("%s is %s %s", (source, kind, text) =>
    expect(pronunciationPill({ source })).toEqual({ kind, text }),
  );
});

describe("a scanned name's spoken form", () => {
  it.each([
    // phonetic, typed, field shows, saved/sampled form
    ["SHEE-vawn", undefined, "SHEE-vawn", "SHEE-vawn"],
    ["SHEE-vawn", "  Shiv-awn ", "  Shiv-awn ", "Shiv-awn"],
    // Clearing the field leaves it empty on screen but falls back on the database's form.
    ["SHEE-vawn", "", "", "SHEE-vawn"],
    ["SHEE-vawn", "   ", "   ", "SHEE-vawn"],
    ["", undefined, "", ""],
    ["", "Kee-ra", "Kee-ra", "Kee-ra"],
  ])("phonetic %j, typed %j", (phonetic, typed, field, spoken) => {
    expect(candidateFieldValue({ phonetic }, typed)).toBe(field);
    expect(candidateSpoken({ phonetic }, typed)).toBe(spoken);
  });

  it.each([
    ["SHEE-vawn", true],
    ["", false],
    ["  ", false],
  ])("phonetic %j is known: %s", (phonetic, known) =>
    expect(hasPhonetic({ phonetic })).toBe(known),
  );
});

describe("flagged word line", () => {
  const base = {
    word: "Aoife",
    match_ok: null,
    asr_text: null,
    dictionary: null,
    audio_path: null,
    notes: "",
  };
  it.each([
    ["nothing known", base, ""],
    [
      "heard and in the dictionary",
      { ...base, dictionary: "EE-fa", asr_text: "eefa", notes: "Heard as expected." },
      " → EE-fa · heard “eefa” · Heard as expected.",
    ],
    [
      "no sample",
      { ...base, notes: "No sample audio was written." },
      " · No sample audio was written.",
    ],
  ])("%s", (_n, w, line) => expect(flaggedWordDetail(w)).toBe(line));
});

it("a proposal's hint names its category, both rates and its status", () => {
  expect(
    hypothesisHint({
      hypothesis_id: "h1",
      description: "d",
      category: "lexicon",
      baseline_wer: 12.5,
      expected_wer: 9,
      test_status: "proposed",
    }),
  ).toBe("lexicon · published 12.5% → proposed 9% · proposed");
});

describe("a pronunciation form", () => {
  const typed = (word: string, spoken: string) =>
    (
      [
        { type: "wordEdited", word },
        { type: "spokenEdited", spoken },
      ] as PronunciationDraftAction[]
    ).reduce(pronunciationDraftReducer, emptyPronunciationDraft);

  it.each([
    // word, spoken form, entry stored (null: the form cannot be sent)
    [" Siobhan ", "Shiv-awn ", { word: "Siobhan", spoken: "Shiv-awn" }],
    ["Siobhan", "   ", null],
    ["  ", "Shiv-awn", null],
    ["", "", null],
  ])("%j and %j", (word, spoken, entry) => {
    expect(pronunciationEntry(typed(word, spoken))).toEqual(entry);
  });

  it("keeps what was typed until the entry is stored", () => {
    const draft = typed("Aoife", "EE-fa");
    expect(draft).toEqual({ word: "Aoife", spoken: "EE-fa" });
    expect(pronunciationDraftReducer(draft, { type: "saved" })).toEqual({ word: "", spoken: "" });
  });
});
