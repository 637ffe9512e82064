// The stores that may take a book made here, as the page tells the user. The back end
// keeps its own copy of the rules for the packs it writes; this one only informs.
import type { PillKind } from "./presentation";

export type Verdict = "yes" | "no" | "unverified";

export interface StoreRule {
  id: string;
  store: string;
  ai_narration: Verdict;
  human_narration: Verdict;
  rule: string;
  /** The store's help page stating the rule; empty when no store rule applies. */
  source_url: string;
  source_kind: "official" | "none";
  /** When the row was last compared with its source (year-month-day). */
  checked: string;
}

const CHECKED = "2026-10-13";

const official = (
  id: string,
  store: string,
  ai: Verdict,
  human: Verdict,
  rule: string,
  source_url: string,
): StoreRule => ({
  id,
  store,
  ai_narration: ai,
  human_narration: human,
  rule,
  source_url,
  source_kind: "official",
  checked: CHECKED,
});

export const STORE_RULES: StoreRule[] = [
  official(
    "google-play",
    "Google Play Books",
    "yes",
    "yes",
    'Upload MP3, WAV, FLAC or a ZIP of them in Partner Center. For AI narration, set the narrator to "Synthesized voice".',
    "https://support.google.com/books/partner/",
  ),
  official(
    "kobo",
    "Kobo Writing Life",
    "yes",
    "yes",
    'AI narration is allowed. Set the narrator to "Synthesised voice" and say in the description that the book is narrated by a digital voice. Not exclusive.',
    "https://www.kobo.com/writinglife",
  ),
  {
    id: "direct",
    store: "Selling it yourself (your website, Gumroad, Payhip)",
    ai_narration: "yes",
    human_narration: "yes",
    rule: "No store has to approve it. Tell listeners the narration is a digital voice.",
    source_url: "",
    source_kind: "none",
    checked: CHECKED,
  },
  official(
    "acx",
    "ACX / Audible",
    "no",
    "yes",
    "ACX requires a human narrator. AI and text-to-speech recordings are not allowed. Amazon's only AI routes are its own: KDP Virtual Voice and the invite-only ACX Voice Replica.",
    "https://www.acx.com/help/",
  ),
  official(
    "inaudio",
    "Voices by INaudio (formerly Findaway)",
    "no",
    "yes",
    "INaudio only takes AI narration as an untouched package made by Google Play Books, ElevenLabs or Spoken Press. It does not take AI audio made anywhere else, including this app.",
    "https://inaudio.com/",
  ),
  official(
    "apple",
    "Apple Books",
    "no",
    "yes",
    "Apple only takes AI narration made by Apple's own digital narration, requested through a partner such as Draft2Digital. It does not take AI audio made anywhere else.",
    "https://authors.apple.com/",
  ),
  official(
    "d2d",
    "Draft2Digital",
    "no",
    "yes",
    "Draft2Digital's AI option is Apple's own digital narration. Audio you upload is passed on to INaudio, which does not take AI audio made in this app.",
    "https://www.draft2digital.com/",
  ),
  official(
    "spotify",
    "Spotify for Authors",
    "unverified",
    "unverified",
    'Spotify names AI providers "like Google Play Books, ElevenLabs, and more". We have not confirmed it takes AI audio from this app. Ask Spotify before uploading.',
    "https://authors.spotify.com/",
  ),
];

/** How a verdict reads on its pill. */
export function verdictPill(verdict: string): { text: string; kind: PillKind } {
  if (verdict === "yes") return { text: "Accepts", kind: "pass" };
  if (verdict === "no") return { text: "Rejects", kind: "fail" };
  return { text: "Not confirmed", kind: "warn" };
}

// Past this many days a rule may have changed at its store.
const FRESH_DAYS = 90;
const DAY_MS = 86_400_000;

/**
 * Whole days from the row's check to today, both taken as midnight UTC of their
 * calendar dates (today's date read on the local clock); NaN for an unreadable date.
 */
export function daysSinceChecked(checked: string, today: Date = new Date()): number {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(checked)) return NaN;
  const then = Date.parse(`${checked}T00:00:00Z`);
  const now = Date.UTC(today.getFullYear(), today.getMonth(), today.getDate());
  return Math.floor((now - then) / DAY_MS);
}

/** A row is stale when its check is more than 90 days old or its date cannot be read. */
export function isStale(row: Pick<StoreRule, "checked">, today?: Date): boolean {
  const days = daysSinceChecked(row.checked, today);
  return !(days <= FRESH_DAYS);
}
