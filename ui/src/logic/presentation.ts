import type {
  Chapter,
  ChapterState,
  Episode,
  ModelStatus,
  Project,
  ProjectType,
  StudioLibrary,
} from "../types";

export type PillKind = "pass" | "fail" | "warn" | "info" | "neutral";

export function isWebSource(project: Pick<Project, "source_format"> | null | undefined): boolean {
  return project?.source_format === "web";
}

export function looksLikeLink(text: string): boolean {
  const t = text.trim();
  return t.length > 3 && !/\s/.test(t) && t.includes(".");
}

// The chapter states among the words below, spelled as the union spells them.
const PASSING_STATES: ChapterState[] = ["qc_pass", "generated", "mastered"];
const FAILING_STATES: ChapterState[] = ["qc_fail"];
const WORKING_STATES: ChapterState[] = ["generating"];

const PILL_RULES: [PillKind, string[]][] = [
  ["pass", ["pass", ...PASSING_STATES, "published", "ready"]],
  ["fail", ["fail", ...FAILING_STATES, "blocked"]],
  ["warn", ["locked", "required", "warn", "review", "draft", "pending"]],
  ["info", [...WORKING_STATES, "working", "info"]],
];

/** Status text to pill kind; the first rule with a matching substring wins. */
export function pillKind(status: string): PillKind {
  const s = status.toLowerCase();
  for (const [kind, words] of PILL_RULES) {
    if (words.some((w) => s.includes(w))) return kind;
  }
  return "neutral";
}

/** A count and its noun, agreeing: "1 chapter", "3 chapters", "0 chapters". */
export const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

export function chapterWord(n: number): string {
  return plural(n, "chapter");
}

type NarrationChapter = Pick<Chapter, "voice_id" | "audio_raw_path" | "audio_voice_id">;

export function narrationVoiceOf(
  chapter: NarrationChapter,
  narratorVoiceId: string,
): string | null {
  return chapter.voice_id || narratorVoiceId || null;
}

export function isRevoice(chapter: NarrationChapter, narratorVoiceId: string): boolean {
  const voice = narrationVoiceOf(chapter, narratorVoiceId);
  return (
    !!chapter.audio_raw_path &&
    !!chapter.audio_voice_id &&
    !!voice &&
    chapter.audio_voice_id !== voice
  );
}

export function chaptersToNarrate<T extends NarrationChapter>(
  chapters: T[],
  narratorVoiceId: string,
): T[] {
  return chapters.filter((c) => !c.audio_raw_path || isRevoice(c, narratorVoiceId));
}

export function chaptersToMaster<T extends Pick<Chapter, "audio_master_path">>(chapters: T[]): T[] {
  return chapters.filter((c) => !c.audio_master_path);
}

export function generateAllLabel(
  total: number,
  toNarrate: number,
  revoiced: number,
  voiceName?: string | null,
): string {
  if (total === 0 || (toNarrate === total && revoiced === 0)) return "Generate all chapters";
  if (toNarrate === 0) return "All chapters generated";
  if (revoiced === 0) return `Generate ${toNarrate} remaining chapter${toNarrate === 1 ? "" : "s"}`;
  const suffix = voiceName ? ` in ${voiceName}` : "";
  const verb = revoiced === toNarrate ? "Re-narrate " : "Narrate ";
  return `${verb}${chapterWord(toNarrate)}${suffix}`;
}

/** The sentence telling what the studio library carries into this or the next book. */
export function librarySentence(
  library: StudioLibrary | null,
  which: "this" | "next",
): string | null {
  if (!library) return null;
  const names = library.lexicon?.length ?? 0;
  const voices = library.cast?.length ?? 0;
  const consented = (library.consent ?? []).filter((c) => c.consent_confirmed_at).length;
  const checks = library.qc_history?.length ?? 0;
  const failed = Array.isArray(library.failed_names)
    ? library.failed_names.length
    : (library.qc_history ?? []).reduce((n, row) => n + (row.failed_names?.length ?? 0), 0);
  if (names === 0 && voices === 0 && consented === 0 && checks === 0) return null;
  const parts: string[] = [];
  const counts: number[] = [];
  const add = (n: number, text: string) => {
    parts.push(text);
    counts.push(n);
  };
  if (names) add(names, plural(names, "name"));
  if (voices) add(voices, plural(voices, "default voice"));
  if (consented) add(consented, plural(consented, "consented voice"));
  if (failed) add(failed, `${plural(failed, "name")} that failed last time`);
  else if (checks) add(checks, plural(checks, "manuscript check"));
  const book = which === "next" ? "the next book" : "this book";
  // "1 name … applies"; two things, or two of one, "apply".
  const verb = counts.length === 1 && counts[0] === 1 ? "applies" : "apply";
  return (
    `${parts.join(", ")} from this computer ${verb} to ${book}. ` +
    "You do not re-teach names, which names failed, or re-record permission."
  );
}

/** Changes whenever a chapter's state or audio changes, so dependent reads refresh. */
export function chapterSignature(
  chapters: Pick<Chapter, "id" | "state" | "audio_raw_path" | "audio_master_path">[],
): string {
  return chapters
    .map((c) => `${c.id}:${c.state}:${c.audio_raw_path ?? ""}:${c.audio_master_path ?? ""}`)
    .join("|");
}

/** Second line of the rail's project chip. */
export function projectChipLine(
  project: Pick<Project, "author"> | null,
  type: ProjectType,
  chapterCount: number,
): string {
  if (!project) return "Select or create a project";
  const author = project.author || "Unknown";
  const kind =
    type === "show"
      ? "podcast show"
      : type === "conversation"
        ? "conversation"
        : chapterCount === 0
          ? "— chapters"
          : chapterWord(chapterCount);
  return `${author} · ${kind}`;
}

/** What the transport's Play button plays: one recording and the title it goes by. */
export interface TransportItem {
  title: string;
  path: string;
}

/**
 * The recording the transport plays: for a show, the selected episode's audio, else the
 * first episode that has some; for a book, the first chapter with a recording (its master
 * before its raw take). Null when nothing has audio yet.
 */
export function transportItem(
  type: ProjectType,
  chapters: Pick<Chapter, "title" | "audio_raw_path" | "audio_master_path">[],
  episodes: Pick<Episode, "title" | "audio_path">[],
  selectedEpisode: Pick<Episode, "title" | "audio_path"> | null,
): TransportItem | null {
  if (type === "show") {
    const episode = selectedEpisode?.audio_path
      ? selectedEpisode
      : episodes.find((e) => e.audio_path);
    return episode?.audio_path ? { title: episode.title, path: episode.audio_path } : null;
  }
  for (const c of chapters) {
    const path = c.audio_master_path || c.audio_raw_path;
    if (path) return { title: c.title, path };
  }
  return null;
}

/** The transport's title: the project and what Play plays, else its first chapter. */
export function transportLabel(
  project: Pick<Project, "title"> | null,
  chapters: Pick<Chapter, "title">[],
  item: Pick<TransportItem, "title"> | null = null,
): string {
  if (!project) return "Ready to audition";
  if (item) return `${project.title} · ${item.title}`;
  return chapters.length > 0 ? `${project.title} · ${chapters[0].title}` : project.title;
}

/** "m:ss" of a playing position; 0:00 for anything that is not a real time. */
export function playClock(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export interface SetupCue {
  kind: "fail" | "warn";
  title: string;
  detail: string;
}

/** The rail's hint about what still needs setting up, or null when nothing does. */
export function setupCue(models: ModelStatus | null): SetupCue | null {
  if (!models) return null;
  if (!models.ffmpeg_available) {
    return { kind: "fail", title: "Audio engine unavailable", detail: "Open Settings" };
  }
  if (models.supports_cloning) return null;
  const detail = models.neural_engine_installed
    ? models.engine_starting
      ? "Starting…"
      : "Restarting…"
    : "Set it up";
  return { kind: "warn", title: "Your own voice is off", detail };
}

/** Bar i of the transport's decorative level display, in px. */
export function levelBarHeight(i: number): number {
  return 8 + ((i * 17) % 20);
}

/** Rounds a fraction to a whole percent, halves up. */
export function percent(fraction: number): number {
  return Math.floor(fraction * 100 + 0.5);
}

/** The first dropped path a manuscript import can read, or null. */
export function firstManuscriptPath(paths: string[]): string | null {
  return paths.find((p) => /\.(txt|md|epub|docx|pdf)$/i.test(p)) ?? null;
}
