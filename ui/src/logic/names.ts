// How names, their spoken forms and the checks on them read in the Studio screen's
// names panel; the rules live here so they are tested without a browser.
import type { PillKind } from "./presentation";
import type {
  EvolutionHypothesis,
  FlaggedWordCheck,
  FlaggedWordsReport,
  NameCandidate,
  NameScan,
  Pronunciation,
} from "../types";

/** A book's own spelling is marked as such; anything else came from the studio library. */
export function pronunciationPill(p: Pick<Pronunciation, "source">): {
  kind: PillKind;
  text: string;
} {
  return p.source === "project"
    ? { kind: "info", text: "this book" }
    : { kind: "neutral", text: "every book" };
}

/**
 * The spoken form a scanned name row stands for: what the user typed for it, else what the
 * name database offers. A typed blank counts as nothing typed, so clearing the field falls
 * back on the database's form instead of saving an empty one.
 */
export function candidateSpoken(
  candidate: Pick<NameCandidate, "phonetic">,
  custom: string | undefined,
): string {
  const typed = (custom ?? "").trim();
  return typed || (candidate.phonetic ?? "").trim();
}

/** What the row's field shows: the typed text as it is, else the database's form. */
export function candidateFieldValue(
  candidate: Pick<NameCandidate, "phonetic">,
  custom: string | undefined,
): string {
  return custom ?? candidate.phonetic ?? "";
}

/** Scanned names, the ones the book writes most often first; ties keep the book's order. */
export function mostFrequentFirst<T extends Pick<NameCandidate, "count">>(rows: T[]): T[] {
  return [...rows].sort((a, b) => (b.count ?? 0) - (a.count ?? 0));
}

export function hasPhonetic(candidate: Pick<NameCandidate, "phonetic">): boolean {
  return (candidate.phonetic ?? "").trim() !== "";
}

/** The line after a flagged word's name: its dictionary form, what was heard, the note. */
export function flaggedWordDetail(w: FlaggedWordCheck): string {
  let line = "";
  if (w.dictionary) line += ` → ${w.dictionary}`;
  if (w.asr_text) line += ` · heard “${w.asr_text}”`;
  if (w.notes) line += ` · ${w.notes}`;
  return line;
}

export function hypothesisHint(h: EvolutionHypothesis): string {
  return `${h.category} · published ${h.baseline_wer}% → proposed ${h.expected_wer}% · ${h.test_status}`;
}

/** A word and its spoken form as typed into a pronunciation form. */
export interface PronunciationDraft {
  word: string;
  spoken: string;
}

export type PronunciationDraftAction =
  | { type: "wordEdited"; word: string }
  | { type: "spokenEdited"; spoken: string }
  | { type: "saved" };

export const emptyPronunciationDraft: PronunciationDraft = { word: "", spoken: "" };

/** The form's fields; they empty only once the entry is stored, so a failed save keeps them. */
export function pronunciationDraftReducer(
  draft: PronunciationDraft,
  action: PronunciationDraftAction,
): PronunciationDraft {
  switch (action.type) {
    case "wordEdited":
      return { ...draft, word: action.word };
    case "spokenEdited":
      return { ...draft, spoken: action.spoken };
    case "saved":
      return emptyPronunciationDraft;
  }
}

/** The entry to store, trimmed; null while either field is blank. */
export function pronunciationEntry(draft: PronunciationDraft): PronunciationDraft | null {
  const word = draft.word.trim();
  const spoken = draft.spoken.trim();
  return word !== "" && spoken !== "" ? { word, spoken } : null;
}

/** The names panel of one book: its spellings, the scan and the check, and what was typed. */
export interface NamesPanelState {
  pronunciations: Pronunciation[];
  /** New spellings go to the studio library (every book) unless unchecked. */
  everyBook: boolean;
  scan: NameScan | null;
  /** The respelling typed for each scanned name, by the name. */
  custom: Record<string, string>;
  flagged: FlaggedWordsReport | null;
}

export type NamesPanelAction =
  | { type: "pronunciationsRead"; pronunciations: Pronunciation[] }
  | { type: "pronunciationsFailed" }
  | { type: "everyBookSet"; everyBook: boolean }
  | { type: "scanned"; scan: NameScan }
  | { type: "customTyped"; word: string; spoken: string }
  | { type: "flaggedChecked"; report: FlaggedWordsReport };

export const namesPanelStart: NamesPanelState = {
  pronunciations: [],
  // A respelling is for every book, as the tick box says, until the user unticks it.
  everyBook: true,
  scan: null,
  custom: {},
  flagged: null,
};

export function namesPanelReducer(
  state: NamesPanelState,
  action: NamesPanelAction,
): NamesPanelState {
  switch (action.type) {
    case "pronunciationsRead":
      return { ...state, pronunciations: action.pronunciations };
    case "pronunciationsFailed":
      // An empty list: the panel never keeps another book's spellings.
      return { ...state, pronunciations: [] };
    case "everyBookSet":
      return { ...state, everyBook: action.everyBook };
    case "scanned":
      // A new scan keeps the respellings typed so far: a name found again shows its own.
      return { ...state, scan: action.scan };
    case "customTyped":
      return { ...state, custom: { ...state.custom, [action.word]: action.spoken } };
    case "flaggedChecked":
      return { ...state, flagged: action.report };
  }
}
