// What the Episodes, Studio and Conversation screens show of episodes, scripts and the
// language model, kept apart from the components so each rule is tested on its own.
import type { PillKind } from "./presentation";
import type { Episode, LlmStatus, Project } from "../types";

/** "E" and the number, at least two digits: E07, E123. */
export function episodeCode(n: number): string {
  return `E${String(n).padStart(2, "0")}`;
}

/** "m:ss" of a duration in seconds, rounded down; "—" when there is no real length. */
export function formatMinutes(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0)
    return "—";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function episodeStateKind(state: string): PillKind {
  return state.includes("draft") ? "warn" : "pass";
}

/** The Episodes screen's model pill: green for a local model, blue for a gateway only. */
export function episodesLlmKind(llm: LlmStatus): PillKind {
  if (llm.local_available) return "pass";
  if (llm.cloud_configured) return "info";
  return "warn";
}

/** The Conversation screen's model pill: any model at all counts as ready. */
export function conversationLlmKind(llm: LlmStatus): PillKind {
  return llm.cloud_configured || llm.local_available ? "pass" : "warn";
}

/** The title a new episode gets: the trimmed text, or a stand-in when nothing is left. */
export function episodeTitle(typed: string): string {
  return typed.trim() || "Untitled episode";
}

export interface Turn {
  speaker: string;
  text: string;
  chapterRefs: string[];
  provenance?: string;
}

export interface ConversationView {
  hosts: string[];
  turns: Turn[];
}

const DEFAULT_HOSTS = ["Host A", "Host B"];

const asText = (v: unknown): string => (typeof v === "string" ? v : v == null ? "" : String(v));

/**
 * Reads a stored conversation script for display. A script written by hand or by an older
 * drafter may lack any field, so each falls back on its own; text that does not parse shows
 * as the two default hosts with no turns rather than failing the screen.
 */
export function readConversation(scriptJson: string | null | undefined): ConversationView {
  let parsed: unknown = null;
  try {
    parsed = scriptJson ? JSON.parse(scriptJson) : null;
  } catch {
    parsed = null;
  }
  if (!parsed || typeof parsed !== "object") return { hosts: [...DEFAULT_HOSTS], turns: [] };
  const o = parsed as Record<string, unknown>;
  const hosts = Array.isArray(o.hosts) ? o.hosts.map(asText) : [...DEFAULT_HOSTS];
  const turns: Turn[] = Array.isArray(o.turns)
    ? o.turns.map((raw) => {
        const t = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
        const turn: Turn = {
          speaker: asText(t.speaker) || "Host",
          text: asText(t.text),
          chapterRefs: Array.isArray(t.chapter_refs) ? t.chapter_refs.map(asText) : [],
        };
        if (typeof t.provenance === "string") turn.provenance = t.provenance;
        return turn;
      })
    : [];
  return { hosts, turns };
}

/** Up to two upper-case initials of a host's name. */
export function hostInitials(name: string): string {
  return name
    .split(/\s+/)
    .filter(Boolean)
    .map((w) => [...w][0])
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

/** Only the first host is A: every later row, however many hosts there are, is B. */
export function hostLetter(index: number): string {
  return index === 0 ? "A" : "B";
}

/** The length typed into the minutes field; blank, zero or not a number means 12. */
export function targetMinutesFrom(typed: string): number {
  const n = Number(typed);
  return typed.trim() === "" || !Number.isFinite(n) || n === 0 ? 12 : n;
}

export function turnsPillText(turns: number, minutes: number): string {
  return `${turns} turns · ~${minutes} min`;
}

export interface ScriptSegment {
  title: string;
  text: string;
  provenance?: string;
}

export interface EpisodeScriptView {
  /** Absent when the stored script carries no title of its own. */
  title?: string;
  segments: ScriptSegment[];
}

/**
 * Reads an episode's stored script for the Studio's editor. Drafts, chapter conversions and
 * hand-written scripts differ in what they carry, so every field falls back on its own; text
 * that does not parse, or segments that are not a list, read as an empty running order.
 */
export function readEpisodeScript(scriptJson: string | null | undefined): EpisodeScriptView {
  let parsed: unknown = null;
  try {
    parsed = scriptJson ? JSON.parse(scriptJson) : null;
  } catch {
    parsed = null;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return { segments: [] };
  const o = parsed as Record<string, unknown>;
  const view: EpisodeScriptView = {
    segments: Array.isArray(o.segments)
      ? o.segments.map((raw) => {
          const s = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
          const segment: ScriptSegment = {
            title: asText(s.title) || "Segment",
            text: asText(s.text),
          };
          if (typeof s.provenance === "string") segment.provenance = s.provenance;
          return segment;
        })
      : [],
  };
  if (typeof o.title === "string") view.title = o.title;
  return view;
}

/** The words of a text as the editor counts them: runs of non-space characters. */
export function wordCount(text: string): number {
  return text.split(/\s+/).filter(Boolean).length;
}

/** Text typed into the editor's segments and not saved yet, by segment position. */
export type SegmentDrafts = Readonly<Record<number, string>>;

/**
 * The positions whose typed text differs from the stored script, in order. A draft typed
 * back to what is stored is no edit; a draft for an empty script (position 0, no segment)
 * counts once it holds anything.
 */
export function unsavedSegments(script: EpisodeScriptView, drafts: SegmentDrafts): number[] {
  return Object.entries(drafts)
    .map(([key, text]) => [Number(key), text] as const)
    .filter(([i, text]) => text !== (script.segments[i]?.text ?? ""))
    .map(([i]) => i)
    .sort((a, b) => a - b);
}

/**
 * The episode to send when the editor's edits are saved: each edited segment takes its text
 * and becomes the author's own; an edit with no segment at its position (an empty script)
 * becomes a new "Script" segment, so what was typed is never dropped; a script with no
 * segment at all gains one "Script" segment even when nothing was typed. The whole episode
 * is marked as the author's script.
 */
export function episodeWithSegmentsSaved(episode: Episode, drafts: SegmentDrafts): Episode {
  const script = readEpisodeScript(episode.script_json);
  const segments = script.segments.map((s) => ({ ...s }));
  for (const index of unsavedSegments(script, drafts)) {
    const text = drafts[index];
    if (index >= 0 && index < segments.length) {
      segments[index] = { ...segments[index], text, provenance: "you" };
    } else {
      segments.push({ title: "Script", text, provenance: "you" });
    }
  }
  if (segments.length === 0) segments.push({ title: "Script", text: "", provenance: "you" });
  return {
    ...episode,
    script_json: JSON.stringify({ title: script.title || episode.title, segments }),
    state: "script",
    provenance: "you",
  };
}

/**
 * The books a conversation may be drawn from: the other projects that are books (by their
 * stored type, none from a web link, which may not be published), in the list's order.
 */
export function sourceBookChoices(
  projects: Pick<Project, "id" | "title" | "project_type" | "source_format">[],
  self: string | null = null,
) {
  return projects.filter(
    (p) => p.id !== self && (p.project_type ?? "book") === "book" && p.source_format !== "web",
  );
}

/** The book a new conversation starts from: the open project when it is one, else the first. */
export function suggestedSourceBook(
  choices: Pick<Project, "id">[],
  openProjectId: string | null,
): string {
  return choices.find((p) => p.id === openProjectId)?.id ?? choices[0]?.id ?? "";
}
