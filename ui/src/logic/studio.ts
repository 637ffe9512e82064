// The Studio screen's rules: the queue's counts and the verification ladder that joins
// the manuscript check with the audio check for one chapter.
import type { CastAssignment, Chapter, ChapterState, WorkProgress } from "../types";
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
  /** The engine that read the checked recording; "system voice" or "test tone" for a fallback. */
  tts_engine?: string | null;
  spans?: { span_index: number; passed: boolean; fail_reasons?: string[] }[];
}

const GENERATED_STATES: readonly ChapterState[] = ["generated", "mastered", "qc_pass", "qc_fail"];

export function isGeneratedState(state: ChapterState): boolean {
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

const FALLBACK_VOICES: Record<string, string> = {
  "system voice": "the computer's system voice",
  "test tone": "a test tone",
};

/** The row's warning when a fallback, not the voice engine, read the checked recording; else null. */
export function fallbackVoiceNote(entry: ChapterCheckEntry | undefined): string | null {
  const by = entry?.tts_engine ? FALLBACK_VOICES[entry.tts_engine] : undefined;
  if (!by) return null;
  return `Read by ${by}, not the voice cast for it: the voice engine did not speak. Generate this chapter again once the engine runs (Settings shows its state).`;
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

// ---- Progress of long audio work and the book-wide narration.

const STAGE_WORDS: Record<WorkProgress["stage"], string> = {
  speaking: "Speaking",
  mastering: "Mastering",
  checking: "Checking against the manuscript",
  relistening: "Listening again to unclear stretches",
  confirming: "Confirming missing sentences",
};

/** "Speaking 40%": a stage as the back end reported it, the fraction in whole percent. */
export function stageText(p: Pick<WorkProgress, "stage" | "fraction">): string {
  const percent = Math.floor(Math.min(Math.max(p.fraction, 0), 1) * 100);
  return `${STAGE_WORDS[p.stage] ?? p.stage} ${percent}%`;
}

/**
 * Whether a report starts a stage the page has not seen for that id yet: the chapter's row
 * is then read again, since the stage before it may have changed the chapter in the store
 * (a narration is recorded before it is mastered and checked).
 */
export function beginsStage(
  before: Pick<WorkProgress, "stage"> | undefined,
  now: Pick<WorkProgress, "stage">,
): boolean {
  return before?.stage !== now.stage;
}

/**
 * The narration of every chapter under way: how many, how many are done, when it started
 * and when the last chapter was done (ms since 1970).
 */
export interface BookNarration {
  total: number;
  done: number;
  startedAt: number;
  lastDoneAt: number;
}

/** "2 of 5 chapters done · about 3 min left", the time left from the rate so far. */
export function bookNarrationText(n: BookNarration): string {
  const head = `${n.done} of ${n.total} chapter${n.total === 1 ? "" : "s"} done`;
  if (n.done === 0 || n.done >= n.total) return head;
  const perChapter = (n.lastDoneAt - n.startedAt) / n.done;
  const minutes = Math.max(1, Math.round((perChapter * (n.total - n.done)) / 60000));
  return `${head} · about ${minutes} min left`;
}

/**
 * Narrates the chapters in order as a pipeline: the next chapter's speech starts once the
 * one before is being checked (`checking(id)` resolves; the engine is free for speech
 * then), or once it has ended, whichever comes first. Every chapter's own narration is
 * untouched. After a failure no further chapter starts; the ones started are awaited and
 * the first failure is thrown. `onDone` hears each chapter that finished well.
 */
export async function narrateInPipeline(
  ids: string[],
  generate: (id: string) => Promise<unknown>,
  checking: (id: string) => Promise<void>,
  onDone: (id: string) => void = () => {},
): Promise<void> {
  const started: Promise<unknown>[] = [];
  let failure: { error: unknown } | null = null;
  for (const id of ids) {
    if (failure) break;
    const run = generate(id).then(
      () => onDone(id),
      (error: unknown) => {
        failure ??= { error };
      },
    );
    started.push(run);
    await Promise.race([run, checking(id)]);
  }
  await Promise.all(started);
  if (failure) throw (failure as { error: unknown }).error;
}
