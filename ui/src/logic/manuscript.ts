// Pure rules of the Manuscript screen: what it says about the source, when it flags a
// chapter as matter, where "Split at midpoint" cuts, and how an edit lands in the list.
import type { Chapter, Project } from "../types";
import { chapterWord } from "./presentation";

/** Chapters whose trimmed text is shorter than this are flagged as likely matter. */
export const MATTER_LIMIT = 400;

/** The file kinds the studio imports: the file dialog's filter and every hint naming them. */
export const MANUSCRIPT_EXTENSIONS = ["txt", "md", "epub", "docx", "pdf"];

/** The formats as the page names them: ".txt, .md, .epub, .docx or text-layer .pdf". */
export function manuscriptFormatsText(): string {
  const names = MANUSCRIPT_EXTENSIONS.map((ext) => (ext === "pdf" ? "text-layer .pdf" : `.${ext}`));
  return `${names.slice(0, -1).join(", ")} or ${names[names.length - 1]}`;
}

export const WEB_CALLOUT_REST =
  " This was imported from a web link, so the writing belongs to its author. Listen to it here, " +
  "or save the audio from Export — publishing is turned off for this project.";

export const LINK_HINT =
  "The app keeps the article and leaves out the site around it. A page from a link is someone " +
  "else's writing: you can listen to it and save the audio for yourself, but the app will not publish it.";

/** "Source: PATH (FORMAT)", with "none" and "—" standing in for what is missing. */
export function sourceLine(project: Pick<Project, "source_path" | "source_format">): string {
  return `Source: ${project.source_path || "none"} (${project.source_format || "—"})`;
}

/** The callout of a project without chapters: split what was imported, or import first. */
export function noChaptersCallout(project: Pick<Project, "source_path">): string {
  return project.source_path
    ? "The manuscript is imported. Press Split to divide it into chapters."
    : `Start with Import file, or drop the file on this window — a ${manuscriptFormatsText()}. ` +
        "Or use Import link to listen to a blog post. The app splits it into chapters for you.";
}

/** Shown while an opening book's chapters are read. */
export const OPENING_CHAPTERS = "Opening this book — reading its chapters…";
/** Shown when they could not be read (the banner says why). */
export const CHAPTERS_UNREAD =
  "This book's chapters could not be read. Open it again from Projects.";

export const IMPORTED_NOT_SPLIT = "New text imported — press Split to use it.";

/** What a split says it did: how many chapters it made and how it found them. */
export function splitNote(split: { chapters: unknown[]; method: string }): string {
  const how = split.method.trim();
  return `Split into ${chapterWord(split.chapters.length)}${how ? ` — found by ${how}` : ""}.`;
}

/** The matter pill's text for a short chapter ("likely front/back matter · 399 chars"), else null. */
export function matterLabel(text: string): string | null {
  const length = [...text.trim()].length;
  return length < MATTER_LIMIT ? `likely front/back matter · ${length} chars` : null;
}

/**
 * Where "Split at midpoint" cuts: half the text's length in UTF-8 bytes, rounded down,
 * the unit the back end counts offsets in (it moves a cut inside a character back to
 * that character's start).
 */
export function midpointOffset(text: string): number {
  return Math.floor(new TextEncoder().encode(text).length / 2);
}

/** The list with one chapter replaced by a copy carrying the changed fields. */
export function withChapterEdit(
  chapters: Chapter[],
  id: string,
  patch: Partial<Pick<Chapter, "title" | "text_content">>,
): Chapter[] {
  return chapters.map((c) => (c.id === id ? { ...c, ...patch } : c));
}

/** The question asked before a split that replaces existing chapters, or null when there are none. */
export function resplitQuestion(chapterCount: number): string | null {
  if (chapterCount === 0) return null;
  const these = chapterCount === 1 ? "its chapter" : `its ${chapterCount} chapters`;
  return (
    `Split this manuscript again? This replaces ${these}: title and text edits are lost, ` +
    "and recordings made for them are no longer linked to a chapter."
  );
}
