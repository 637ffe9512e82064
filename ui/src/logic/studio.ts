// The Studio screen's rules: the queue's counts and the verification ladder that joins
// the manuscript check with the audio check for one chapter.
import type { CastAssignment, Chapter } from "../types";
import { plural, type PillKind } from "./presentation";

/** One chapter's entry in the faithfulness report, as far as the studio reads it. */
export interface ChapterCheckEntry {
  chapter_id: string;
  chapter_number?: number;
  title?: string;
  summary?: string | null;
  asr_error?: string | null;
  missing_sentence_count?: number;
  passed?: boolean;
  names_wrong?: number;
  failing_span_count?: number;
  mean_wer?: number | null;
  spans?: { span_index: number; passed: boolean; fail_reasons?: string[] }[];
}

const GENERATED_STATES = ["generated", "mastered", "qc_pass", "qc_fail"];

export function isGeneratedState(state: string): boolean {
  return GENERATED_STATES.includes(state);
}

export function generatedCount(chapters: Pick<Chapter, "state">[]): number {
  return chapters.filter((c) => isGeneratedState(c.state)).length;
}

export function finishedHours(chapters: Pick<Chapter, "duration_seconds">[]): number {
  return chapters.reduce((sum, c) => sum + (c.duration_seconds ?? 0), 0) / 3600;
}

/** "12.3s", "duration pending" (narrated, not measured) or "not generated". */
export function durationText(chapter: Pick<Chapter, "duration_seconds" | "state">): string {
  if (chapter.duration_seconds != null) return `${chapter.duration_seconds.toFixed(1)}s`;
  return isGeneratedState(chapter.state) ? "duration pending" : "not generated";
}

export function chapterNumberText(n: number): string {
  return String(n).padStart(2, "0");
}

export interface LadderStep {
  kind: PillKind;
  label: string;
  detail: string | null;
}

/** The verification ladder of one chapter; the first rule that applies wins. */
export function verificationLadder(
  chapter: Pick<Chapter, "audio_raw_path" | "audio_master_path" | "state">,
  entry: ChapterCheckEntry | undefined,
): LadderStep {
  if (!chapter.audio_raw_path) return { kind: "neutral", label: "not generated", detail: null };
  if (!entry)
    return {
      kind: "neutral",
      label: "not checked",
      detail: "Not compared with the manuscript yet — press Check below.",
    };
  if (entry.asr_error) return { kind: "warn", label: "not checked", detail: entry.asr_error };
  const missing = entry.missing_sentence_count ?? 0;
  if (missing > 0)
    return {
      kind: "fail",
      label: "text skipped",
      detail: `${missing} sentence${missing === 1 ? " was" : "s were"} never spoken. Generate this chapter again.`,
    };
  const failing = entry.failing_span_count ?? 0;
  const names = entry.names_wrong ?? 0;
  if (!entry.passed || names > 0) {
    const parts: string[] = [];
    if (failing > 0)
      parts.push(
        `${plural(failing, "passage")} ${failing === 1 ? "differs" : "differ"} from the manuscript`,
      );
    if (names > 0) parts.push(`${plural(names, "name")} wrong`);
    const said = parts.length ? parts.join("; ") : "The narration differs from the manuscript";
    return {
      kind: "warn",
      label: "words differ",
      detail: `${said}. Use Keep-best below to retry the chapter.`,
    };
  }
  if (chapter.state === "qc_fail")
    return {
      kind: "fail",
      label: "audio fails QC",
      detail: "The words match, but the master is outside ACX levels. See Audio Lab.",
    };
  if (chapter.audio_master_path) return { kind: "pass", label: "safe to ship", detail: null };
  return { kind: "neutral", label: "matches — master next", detail: null };
}

/** The report's chapter entries by chapter id; entries without an id are left out. */
export function checkEntries(chapters: unknown[] | undefined): Map<string, ChapterCheckEntry> {
  const out = new Map<string, ChapterCheckEntry>();
  for (const item of chapters ?? []) {
    const e = item as ChapterCheckEntry;
    if (e && typeof e.chapter_id === "string") out.set(e.chapter_id, e);
  }
  return out;
}

/** The Analyze step's figures: the book's chapters and the characters cast besides the narrator. */
export function analysisCounts(
  chapters: unknown[],
  cast: Pick<CastAssignment, "speaker">[],
): { chapters: number; characters: number } {
  const characters = new Set(
    cast
      .map((row) => row.speaker.trim())
      .filter((speaker) => speaker !== "" && speaker.toLowerCase() !== "narrator")
      .map((speaker) => speaker.toLowerCase()),
  );
  return { chapters: chapters.length, characters: characters.size };
}
