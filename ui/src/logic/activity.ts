// How running actions and their failures read in the frame.

/** One user action under way; `id` tells two runs of the same label apart. */
export interface RunningAction {
  id: number;
  label: string;
}

/** The busy label: the oldest action still running, or null when none runs. */
export function busyLabel(running: RunningAction[]): string | null {
  return running[0]?.label ?? null;
}

/** Beside the busy label while more than one action runs: "2 running". */
export function runningNote(running: RunningAction[]): string | null {
  return running.length > 1 ? `${running.length} running` : null;
}

// A failure longer than this, or spread over more lines, is a tool's output rather
// than a sentence: the banner keeps its first sentence.
const READABLE_CHARS = 300;
const READABLE_LINES = 2;
const FIRST_SENTENCE_CAP = 200;

/**
 * The first sentence of a text (its first line, up to a full stop, question or
 * exclamation mark followed by a space, or where the installer joins a tool's output
 * lines with " | "), at most 200 characters; "…" marks what was cut.
 */
export function firstSentence(text: string): string {
  const whole = text.trim();
  const first = (whole.split("\n").find((l) => l.trim() !== "") ?? "").trim();
  const end = first.search(/[.!?](\s|$)| \| /);
  let sentence = end >= 0 ? first.slice(0, first[end] === " " ? end : end + 1) : first;
  if (sentence.length > FIRST_SENTENCE_CAP) {
    return `${sentence.slice(0, FIRST_SENTENCE_CAP - 1).trimEnd()}…`;
  }
  if (sentence.length < whole.length && !/[.!?]$/.test(sentence)) sentence = `${sentence}…`;
  return sentence;
}

/** A failure as the banner shows it: short texts verbatim, a long one (a tool's output) cut to its first sentence. */
export function readableFailure(text: string): string {
  const lines = text.split("\n").filter((l) => l.trim() !== "").length;
  if (text.length <= READABLE_CHARS && lines <= READABLE_LINES) return text;
  return firstSentence(text);
}

/** A failure whose whole text went to a log: its first sentence and where the rest is. */
export function failureWithLog(text: string, logFile: string): string {
  const sentence = firstSentence(text);
  return `${/[.!?…]$/.test(sentence) ? sentence : `${sentence}.`} The full text is in ${logFile}.`;
}

/**
 * Whether a failure to open a written file is this machine having nothing to open it with
 * (the launcher's own complaint, or no launcher at all), rather than a refusal of the path.
 */
export function noOpenerHere(failure: string): boolean {
  return failure.includes(" could not be opened: ") || failure === "No such file or directory";
}

/** A piece of a message: plain words, or a name to show as code. */
export interface MessagePart {
  text: string;
  code: boolean;
}

/**
 * A message whose names are marked with backticks ("put `whisper-cli` on your PATH") split
 * into plain and code pieces, so the page shows the names as code and never the marks. A
 * lone backtick stays as written.
 */
export function messageParts(message: string): MessagePart[] {
  const parts: MessagePart[] = [];
  const re = /`([^`\n]+)`/g;
  let at = 0;
  for (const m of message.matchAll(re)) {
    if (m.index > at) parts.push({ text: message.slice(at, m.index), code: false });
    parts.push({ text: m[1], code: true });
    at = m.index + m[0].length;
  }
  if (at < message.length) parts.push({ text: message.slice(at), code: false });
  return parts;
}
