// Presentation rules of the screens that measure, check and deliver a finished project:
// the audio lab rows, the royalty party form and statement, the export gates and the feed.
import type { RoyaltyForm } from "../store/forms";
import type { AudioQcReport, Chapter, ExportResult, RoyaltyParty } from "../types";
import { chaptersToMaster } from "./presentation";

/** The part of a path after its last "/". */
export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// A silent file measures minus infinity, which reaches the page as null.
const fixed = (value: number | null | undefined, digits: number) =>
  typeof value === "number" && Number.isFinite(value) ? value.toFixed(digits) : "—";

/** One audio-lab row's measurements line. */
export function labMeasurements(
  r: Pick<AudioQcReport, "rms_db" | "peak_db" | "sample_rate" | "bitrate" | "duration_seconds">,
): string {
  return (
    `RMS ${fixed(r.rms_db, 1)} dB · Peak ${fixed(r.peak_db, 1)} dB · ` +
    `${r.sample_rate ?? "—"} Hz · ${r.bitrate ?? "—"} kbps · ${fixed(r.duration_seconds, 1)}s`
  );
}

/**
 * The party "Add party" sends: the form's values as shown, a nameless party being the
 * narrator. The rate is the one in the field: the form starts at the usual 250, and a rate
 * typed as 0 (or emptied, which shows 0) is paid as 0.
 */
export function partyFromForm(form: RoyaltyForm, projectId: string): RoyaltyParty {
  const split = Number(form.split_percent);
  const rate = Number(form.pfh_rate);
  return {
    id: "",
    project_id: projectId,
    name: form.name || "Narrator",
    voice_id: null,
    contract_type: form.contract_type || "PFH",
    split_percent: Number.isFinite(split) ? split : 0,
    pfh_rate: Number.isFinite(rate) ? rate : 0,
  };
}

/** A party row's second line: contract, split and, when it has one, its hourly rate. */
export function partyTerms(
  p: Pick<RoyaltyParty, "contract_type" | "split_percent" | "pfh_rate">,
): string {
  const rate = p.pfh_rate === null || p.pfh_rate === undefined ? "" : ` · $${p.pfh_rate}/hr`;
  return `${p.contract_type} · ${p.split_percent}%${rate}`;
}

/** What a number field's text counts as: an emptied field is 0. */
export function numberFieldValue(text: string): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 0 : n;
}

export const hours = (h: number) => fixed(h, 4);
export const dollars = (amount: number) => fixed(amount, 2);

type ListedChapter = Pick<Chapter, "chapter_number" | "title">;

/** Chapters as the export's gates name them: "3. Title; 7. Other". */
export function chapterEntries(chapters: ListedChapter[]): string {
  return chapters.map((c) => `${c.chapter_number}. ${c.title}`).join("; ");
}

type GateChapter = ListedChapter & Pick<Chapter, "state" | "audio_master_path">;

export interface ExportGates<T> {
  failed: T[];
  unmastered: T[];
  /** Some chapters, not all, are unmastered: the book would go out partial. */
  partial: boolean;
}

/** What the export screen asks the user to acknowledge before a pack is written. */
export function exportGates<T extends GateChapter>(chapters: T[]): ExportGates<T> {
  const unmastered = chaptersToMaster(chapters);
  return {
    failed: chapters.filter((c) => c.state === "qc_fail"),
    unmastered,
    partial: unmastered.length > 0 && unmastered.length < chapters.length,
  };
}

/** Whether any chapter has a recording to save as an audio copy. */
export function hasRecording(
  chapters: Pick<Chapter, "audio_raw_path" | "audio_master_path">[],
): boolean {
  return chapters.some((c) => !!c.audio_raw_path || !!c.audio_master_path);
}

/** Where the export's wide-distribution zip lies (the folder's usual name when not answered). */
export function zipPathOf(result: Pick<ExportResult, "wide_zip" | "export_dir">): string {
  return result.wide_zip || `${result.export_dir}/wide-distribution.zip`;
}

/**
 * The last export once it is read again from disk: the record read, but an export the page
 * holds the answer of (the same folder) keeps that answer's notes where the record has
 * none, so "No pack for these stores" does not vanish when the project is read again.
 */
export function exportAfterRead(
  held: ExportResult | null,
  read: ExportResult | null,
): ExportResult | null {
  if (!read || !held || held.export_dir !== read.export_dir) return read;
  return {
    ...read,
    not_included: read.not_included?.length ? read.not_included : held.not_included,
    names_miss: read.names_miss ?? held.names_miss,
  };
}

export function evidencePathOf(result: Pick<ExportResult, "evidence_path" | "export_dir">): string {
  return result.evidence_path || `${result.export_dir}/EVIDENCE.txt`;
}

/** The files a pack's zip carries as proof, in the order the export screen names them. */
export const PROOF_FILES = [
  "EVIDENCE.txt",
  "LEXICON.json",
  "CHECKS.json",
  "PROVENANCE.json",
  "DISCLOSURE.txt",
  "MANIFEST.json",
];

/** How many audio files a feed upload carries: the episodes, else the chapters, else "N". */
export function feedAudioCount(episodeCount: number, chapterCount: number): string {
  return String(episodeCount || chapterCount || "N");
}

export const MEDIA_PLACEHOLDER = "[YOUR MEDIA BASE URL]";

/** The seven-line sketch of feed.xml, with enclosures under the media address. */
export function feedSketch(mediaUrl: string): string {
  const base = mediaUrl || MEDIA_PLACEHOLDER;
  return [
    "<channel>",
    "  <title>…</title>",
    "  <itunes:author>…</itunes:author>",
    "  <item><title>Episode / chapter</title>",
    `    <enclosure url="${base}/….mp3" type="audio/mpeg" />`,
    "  </item>",
    "</channel>",
  ].join("\n");
}
