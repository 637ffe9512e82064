import type { PillKind } from "./presentation";
import { percent } from "./presentation";
import type { StudioLibrary, StudioQcRow, Voice } from "../types";

export const QC_HISTORY_SHOWN = 8;

export interface LibraryFigures {
  names: number;
  voices: number;
  qcHistory: number;
  consent: number;
}

export function libraryFigures(library: StudioLibrary | null): LibraryFigures {
  if (!library) return { names: 0, voices: 0, qcHistory: 0, consent: 0 };
  return {
    names: library.lexicon.length,
    voices: library.cast.length,
    qcHistory: library.qc_history.length,
    consent: library.consent.filter((c) => c.consent_confirmed_at).length,
  };
}

export const LIBRARY_FALLBACK_HINT =
  "Names, default voices, consent timestamps, and manuscript-check history live on this computer. The second book reuses those names. Leaving this app means starting that library over. Nothing is synced to the cloud.";

export function libraryHint(library: StudioLibrary | null): string {
  return library?.lock_in_note || LIBRARY_FALLBACK_HINT;
}

export interface QcRowView {
  title: string;
  details: string[];
  pill: { kind: PillKind; text: string };
}

/**
 * The verdict of one check, as the chapter's own check gives it: flagged passages, names
 * said wrong or names that failed each fail it, whatever its word error rate.
 */
export function qcRowPassed(
  row: Pick<StudioQcRow, "failing_span_count" | "names_wrong" | "failed_names">,
): boolean {
  return row.failing_span_count === 0 && (row.names_wrong ?? 0) === 0 && !row.failed_names?.length;
}

/**
 * One QC-history line: what was checked, what failed, and the keep-best result. The pill
 * says the verdict its colour stands for, then the error rate ("failed · WER 23%"), so a
 * lower rate that failed is not read as the worse one beside a higher rate that passed.
 */
export function qcRowView(row: StudioQcRow): QcRowView {
  const details = [row.summary || "Checked"];
  if (row.failed_names?.length) details.push(`Failed names: ${row.failed_names.join(", ")}`);
  if (row.flags?.length) details.push(row.flags.join(" · "));
  if (row.keep_best_wer !== null && row.keep_best_wer !== undefined) {
    const take =
      row.keep_best_take !== null && row.keep_best_take !== undefined
        ? ` take ${row.keep_best_take}`
        : "";
    details.push(`Keep-best${take} ${percent(row.keep_best_wer)}%`);
  }
  const passed = qcRowPassed(row);
  const rate =
    row.mean_wer === null || row.mean_wer === undefined ? "" : ` · WER ${percent(row.mean_wer)}%`;
  return {
    title: `${row.project_title} · ${row.chapter_title}`,
    details,
    pill: { kind: passed ? "pass" : "fail", text: `${passed ? "passed" : "failed"}${rate}` },
  };
}

export function voiceOptionLabel(v: Pick<Voice, "name" | "is_stock">): string {
  return v.is_stock ? v.name : `${v.name} (yours)`;
}

export function consentLine(c: {
  voice_name: string;
  consent_confirmed_at: string | null;
}): string {
  return `${c.voice_name} — ${
    c.consent_confirmed_at ? "permission recorded; reuse on the next book" : "no permission on file"
  }`;
}

/** The studio library panel: its copy of the library and the default-voice form. */
export interface LibraryPanelState {
  /** The library as last read; null before the first answer and after a failed read. */
  library: StudioLibrary | null;
  speaker: string;
  voiceId: string;
}

export type LibraryPanelAction =
  | { type: "libraryRead"; library: StudioLibrary }
  | { type: "libraryFailed" }
  | { type: "speakerEdited"; speaker: string }
  | { type: "voiceChosen"; voiceId: string };

export const libraryPanelStart: LibraryPanelState = {
  library: null,
  speaker: "Narrator",
  voiceId: "",
};

export function libraryPanelReducer(
  state: LibraryPanelState,
  action: LibraryPanelAction,
): LibraryPanelState {
  switch (action.type) {
    case "libraryRead":
      return { ...state, library: action.library };
    case "libraryFailed":
      // The panel shows nothing rather than an old snapshot.
      return { ...state, library: null };
    case "speakerEdited":
      return { ...state, speaker: action.speaker };
    case "voiceChosen":
      return { ...state, voiceId: action.voiceId };
  }
}

/** The default voice to save for every book, trimmed; null until a speaker and a voice are set. */
export function studioCastEntry(
  state: Pick<LibraryPanelState, "speaker" | "voiceId">,
): { speaker: string; voiceId: string } | null {
  const speaker = state.speaker.trim();
  return speaker !== "" && state.voiceId !== "" ? { speaker, voiceId: state.voiceId } : null;
}
