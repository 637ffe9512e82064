import { describe, expect, it } from "vitest";
import {
  candidateFieldValue,
  candidateSpoken,
  emptyPronunciationDraft,
  flaggedWordDetail,
  hasPhonetic,
  hypothesisHint,
  mostFrequentFirst,
  namesPanelReducer,
  namesPanelStart,
  pronunciationDraftReducer,
  pronunciationEntry,
  pronunciationPill,
  type NamesPanelAction,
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

describe("the order of scanned names", () => {
  const words = (rows: { word: string }[]) => rows.map((r) => r.word);
  it.each([
    [
      "most frequent first",
      [
        ["Mara", 2],
        ["Tobin", 9],
        ["Quill", 5],
      ],
      ["Tobin", "Quill", "Mara"],
    ],
    [
      "ties keep the book's order",
      [
        ["Mara", 3],
        ["Tobin", 3],
        ["Ada", 7],
        ["Quill", 3],
      ],
      ["Ada", "Mara", "Tobin", "Quill"],
    ],
    [
      "a row without a count goes last",
      [
        ["Mara", undefined],
        ["Tobin", 1],
      ],
      ["Tobin", "Mara"],
    ],
    ["nothing found", [], []],
  ] as [string, [string, number | undefined][], string[]][])("%s", (_, rows, order) => {
    const input = rows.map(([word, count]) => ({ word, count }));
    const before = words(input);
    expect(words(mostFrequentFirst(input))).toEqual(order);
    // The scan itself keeps the book's order.
    expect(words(input)).toEqual(before);
  });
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

describe("the names panel", () => {
  const spelling = {
    id: "p1",
    project_id: "b1",
    word: "Aoife",
    ipa_or_respell: "EE-fa",
    source: "project",
  };
  const scan = (word: string) => ({ known: [], unknown: [{ word, phonetic: null, origin: "" }] });
  const run = (...actions: NamesPanelAction[]) =>
    actions.reduce(namesPanelReducer, namesPanelStart);

  it("a failed read empties the spellings but keeps the scan, the check and what was typed", () => {
    const s = run(
      { type: "pronunciationsRead", pronunciations: [spelling] as never },
      { type: "scanned", scan: scan("Niamh") as never },
      { type: "customTyped", word: "Niamh", spoken: "Neev" },
      { type: "everyBookSet", everyBook: false },
      { type: "pronunciationsFailed" },
    );
    expect(s.pronunciations).toEqual([]);
    expect(s.scan).not.toBeNull();
    expect(s.custom).toEqual({ Niamh: "Neev" });
    expect(s.everyBook).toBe(false);
  });

  it("each name keeps its own respelling, also across a new scan", () => {
    const s = run(
      { type: "customTyped", word: "Niamh", spoken: "Neev" },
      { type: "customTyped", word: "Siobhan", spoken: "Shiv" },
      { type: "customTyped", word: "Siobhan", spoken: "Shiv-awn" },
      { type: "scanned", scan: scan("Siobhan") as never },
    );
    expect(s.custom).toEqual({ Niamh: "Neev", Siobhan: "Shiv-awn" });
  });
});

it("a respelling is for every book until the user unticks it", () => {
  expect(namesPanelStart.everyBook).toBe(true);
});
