// Pure rules of the Voices screen and the Listen now player: the audition passage, the kept
// readings per book, the listening estimate, and who narrates a book.
import type { CastAssignment } from "../types";

export interface ListenSection {
  title: string;
  paragraphs: string[];
}

export interface Audition {
  voiceId: string;
  voiceName: string;
  text: string;
  path: string;
  createdAt: number;
}

export const MAX_AUDITIONS = 40;
export const AUDITION_MAX_CHARS = 450;

const CLOSERS = new Set(['"', "'", "”", "’", ")"]);
const SENTENCE_ENDS = new Set([".", "!", "?", "…"]);

/** Whitespace runs to one blank; cut at a sentence end past 40 % of `max`, else at a blank with "…". */
export function trimPassage(text: string, max: number): string {
  const flat = text.replace(/\s+/gu, " ").trim();
  const chars = [...flat];
  if (chars.length <= max) return flat;
  const cut = chars.slice(0, max);
  let lastEnd = -1;
  for (let i = 0; i < cut.length; i++) {
    if (!SENTENCE_ENDS.has(cut[i])) continue;
    let end = i + 1;
    if (end < cut.length && CLOSERS.has(cut[end])) end++;
    if (end < cut.length && /\s/u.test(cut[end])) lastEnd = end;
  }
  if (lastEnd >= 0 && lastEnd >= 0.4 * max) return cut.slice(0, lastEnd).join("");
  const joined = cut.join("");
  const blank = cut.lastIndexOf(" ");
  return (blank >= 0 ? cut.slice(0, blank).join("") : joined) + "…";
}

/** The first paragraph of at least 120 characters, else the first non-empty one, trimmed to `max`. */
export function auditionPassage(sections: ListenSection[], max = AUDITION_MAX_CHARS): string {
  const paragraphs = sections.flatMap((s) => s.paragraphs.map((p) => p.trim()));
  const pick =
    paragraphs.find((p) => [...p].length >= 120) ?? paragraphs.find((p) => p !== "") ?? "";
  return trimPassage(pick, max);
}

/** The new reading first; older ones with the same voice and text, or the same file, drop out. */
export function addAudition(list: Audition[], added: Audition): Audition[] {
  const rest = list.filter(
    (a) => !(a.voiceId === added.voiceId && a.text === added.text) && a.path !== added.path,
  );
  return [added, ...rest].slice(0, MAX_AUDITIONS);
}

export function auditionsKey(projectId: string): string {
  return `qlm.auditions.${projectId}`;
}

/** The kept readings of a book; anything unreadable counts as none. */
export function readAuditions(projectId: string, storage: Pick<Storage, "getItem">): Audition[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(auditionsKey(projectId)) ?? "null");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter(
      (a): a is Audition =>
        typeof a === "object" &&
        a !== null &&
        typeof (a as Audition).voiceId === "string" &&
        typeof (a as Audition).path === "string" &&
        typeof (a as Audition).text === "string",
    );
  } catch {
    return [];
  }
}

export function storeAuditions(
  projectId: string,
  list: Audition[],
  storage: Pick<Storage, "setItem">,
): void {
  try {
    storage.setItem(auditionsKey(projectId), JSON.stringify(list));
  } catch {
    // A full or refused store loses the list, never the reading.
  }
}

/** An audition's passage as its card shows it. */
export function auditionCaption(text: string, passage: string): string {
  if (text === passage.trim()) return "This passage";
  const chars = [...text];
  return chars.length > 60 ? `“${chars.slice(0, 60).join("")}…”` : `“${text}”`;
}

/** W / 155 minutes, rounded, at least 1. */
export function listenMinutes(paragraphs: string[]): number {
  const words = paragraphs.reduce((n, p) => n + p.split(/\s+/u).filter((w) => w !== "").length, 0);
  return Math.max(1, Math.round(words / 155));
}

/** Whole numbers as the take card shows them (halves up). */
export function wholeSeconds(v: number): number {
  return Math.floor(v + 0.5);
}

/** The countdown's state `elapsedMs` after the start of a recording of `length` seconds. */
export function countdownAt(
  length: number,
  elapsedMs: number,
): { gettingReady: boolean; secondsLeft: number } {
  if (elapsedMs < 2000) return { gettingReady: true, secondsLeft: length };
  return {
    gettingReady: false,
    secondsLeft: Math.max(0, length - Math.floor((elapsedMs - 2000) / 1000)),
  };
}

/** The voices Listen now offers: stock voices and voices with a recording. */
export function listenableVoices<V extends { is_stock: boolean; sample_path: string | null }>(
  voices: V[],
): V[] {
  return voices.filter((v) => v.is_stock || !!v.sample_path);
}

/** Trying voices on a book: the passage, the voice picked, the kept readings, the one under way. */
export interface AuditionsState {
  passage: string;
  /** The voice the user picked; "" until then. */
  picked: string;
  auditions: Audition[];
  /** The name of the voice reading now; null when none is. */
  reading: string | null;
  error: string | null;
}

export type AuditionsAction =
  | { type: "sectionsRead"; sections: ListenSection[] }
  | { type: "passageEdited"; passage: string }
  | { type: "voicePicked"; voiceId: string }
  | { type: "readingsStarted" }
  | { type: "voiceReading"; voiceName: string }
  | { type: "readingMade"; audition: Audition }
  | { type: "readingFailed"; voiceName: string; error: string }
  | { type: "readingsEnded" }
  | { type: "auditionRemoved"; path: string };

export function auditionsStart(auditions: Audition[]): AuditionsState {
  return { passage: "", picked: "", auditions, reading: null, error: null };
}

export function auditionsReducer(state: AuditionsState, action: AuditionsAction): AuditionsState {
  switch (action.type) {
    case "sectionsRead":
      // The book's first long paragraph fills the passage only while it is empty.
      return state.passage === "" ? { ...state, passage: auditionPassage(action.sections) } : state;
    case "passageEdited":
      return { ...state, passage: action.passage };
    case "voicePicked":
      return { ...state, picked: action.voiceId };
    case "readingsStarted":
      return { ...state, error: null };
    case "voiceReading":
      return { ...state, reading: action.voiceName };
    case "readingMade":
      return { ...state, auditions: addAudition(state.auditions, action.audition) };
    case "readingFailed":
      // The readings made before stay; the next voice still reads.
      return { ...state, error: `${action.voiceName}: ${action.error}` };
    case "readingsEnded":
      return { ...state, reading: null };
    case "auditionRemoved":
      return { ...state, auditions: state.auditions.filter((a) => a.path !== action.path) };
  }
}

/** The voice "Read it" uses: the one picked, else the book's narrator, else the first. */
export function auditionVoiceId(
  picked: string,
  narratorVoiceId: string,
  voices: { id: string }[],
): string {
  return picked || narratorVoiceId || voices[0]?.id || "";
}

/** ASCII letters folded, as the store's NOCASE comparison folds them. */
const foldAscii = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

/**
 * The narrator's voice id in a book's cast, "" with none: the first row whose speaker is
 * "Narrator" however it is cased, as the back end reads it when it narrates.
 */
export function narratorVoiceOf(cast: Pick<CastAssignment, "speaker" | "voice_id">[]): string {
  return narratorRow(cast)?.voice_id ?? "";
}

/**
 * The speaker to cast the narrator under: the book's own spelling when it has a narrator
 * row, so the change lands on the row the back end reads, else "Narrator".
 */
export function narratorSpeakerOf(cast: Pick<CastAssignment, "speaker">[]): string {
  return narratorRow(cast)?.speaker ?? "Narrator";
}

function narratorRow<T extends Pick<CastAssignment, "speaker">>(cast: T[]): T | undefined {
  return cast.find((row) => foldAscii(row.speaker) === "narrator");
}
