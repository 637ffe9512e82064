// The Listen now player's workflow: the book's paragraphs, which one is current, whether it
// plays, is being prepared or failed; what each button does; which paragraphs are read
// ahead; and the paragraphs asked of the back end, each once. The component keeps only the
// audio element and the calls themselves.
import type { ListenSection } from "./voices";

/** One paragraph of the list, with the section it belongs to. */
export interface ListenItem {
  text: string;
  section: number;
  title: string;
}

export interface ListenState {
  sections: ListenSection[];
  /** The voice the user picked; "" until then, so the default voice holds. */
  voiceId: string;
  /** The paragraph played last or being prepared; null before the first. */
  current: number | null;
  playing: boolean;
  /** The current paragraph is being asked of the back end or loaded into the player. */
  preparing: boolean;
  speed: number;
  error: string | null;
}

export type ListenAction =
  | { type: "sectionsLoaded"; sections: ListenSection[] }
  | { type: "playStarted"; index: number }
  | { type: "audioPlaying" }
  | { type: "playFailed"; error: string }
  | { type: "ranOut" }
  | { type: "paused" }
  | { type: "resumed" }
  | { type: "voiceChosen"; voiceId: string }
  | { type: "speedChosen"; speed: number };

export const LISTEN_SPEEDS = [0.9, 1, 1.15, 1.3, 1.5];

export function listenStart(voiceId: string): ListenState {
  return {
    sections: [],
    voiceId,
    current: null,
    playing: false,
    preparing: false,
    speed: 1,
    error: null,
  };
}

export function listenReducer(state: ListenState, action: ListenAction): ListenState {
  switch (action.type) {
    case "sectionsLoaded":
      return { ...state, sections: action.sections };
    case "playStarted":
      // Past either end of the book there is nothing to prepare: the player stops there.
      if (!listenInRange(action.index, listenCount(state.sections)))
        return { ...state, playing: false };
      return { ...state, current: action.index, playing: true, preparing: true, error: null };
    case "audioPlaying":
      return { ...state, preparing: false };
    case "playFailed":
      // The failed paragraph stays current, so Resume asks for it again.
      return { ...state, error: action.error, playing: false, preparing: false };
    case "ranOut":
    case "paused":
      return { ...state, playing: false };
    case "resumed":
      return { ...state, playing: true };
    case "voiceChosen":
      return { ...state, voiceId: action.voiceId, playing: false, preparing: false };
    case "speedChosen":
      return { ...state, speed: action.speed };
  }
}

/** Every paragraph of every section, in reading order. */
export function listenItems(sections: ListenSection[]): ListenItem[] {
  return sections.flatMap((s, section) =>
    s.paragraphs.map((text) => ({ text, section, title: s.title })),
  );
}

/** The main button's text. */
export function listenButtonLabel(state: Pick<ListenState, "playing" | "preparing" | "current">) {
  if (state.playing) return state.preparing ? "Preparing…" : "Pause";
  return state.current === null ? "Listen" : "Resume";
}

/** Whether Back and Next have a paragraph to go to. */
export function listenMoves(current: number | null, count: number) {
  return {
    back: current !== null && current !== 0,
    next: current !== null && current !== count - 1,
  };
}

/** How many paragraphs the sections hold. */
function listenCount(sections: ListenSection[]): number {
  return sections.reduce((n, s) => n + s.paragraphs.length, 0);
}

/** Whether `index` names a paragraph of a list of `count`. */
export function listenInRange(index: number, count: number): boolean {
  return index >= 0 && index < count;
}

/** The voice the paragraphs are read in: the one picked, else the default (also when late). */
export function listenVoice(state: Pick<ListenState, "voiceId">, defaultVoiceId: string): string {
  return state.voiceId || defaultVoiceId;
}

/** The paragraph Back (-1) or Next (+1) goes to: from the current one, or from the first. */
export function listenStep(current: number | null, delta: -1 | 1): number {
  return (current ?? 0) + delta;
}

/** The paragraphs to ask for while `index` plays, so the next two are ready when it ends. */
export function listenReadAhead(index: number, count: number): number[] {
  return [index + 1, index + 2].filter((i) => i < count);
}

/** What the main button does: pause what plays, resume a paragraph halfway, or play from
 * the current paragraph (the first before any). */
export type ListenMainMove =
  { kind: "pause" } | { kind: "resume"; index: number } | { kind: "play"; index: number };

export function listenMainMove(
  state: Pick<ListenState, "playing" | "current">,
  audio: Pick<HTMLAudioElement, "src" | "currentTime" | "ended"> | null,
): ListenMainMove {
  if (state.playing) return { kind: "pause" };
  const index = state.current ?? 0;
  // The player still holds the current paragraph, part played: it goes on from there.
  const halfway = !!audio && !!audio.src && audio.currentTime > 0 && !audio.ended;
  if (halfway && state.current !== null) return { kind: "resume", index };
  return { kind: "play", index };
}

/** The paragraphs asked of the back end, each asked once while its answer is pending or
 * made; a failed one is forgotten, so playing it again asks again. */
export interface ParagraphCache {
  /** The paragraph's answer, asked with `ask` when it is not held. */
  get(index: number, ask: () => Promise<string>): Promise<string>;
  /** Forgets every paragraph (another voice reads them differently). */
  clear(): void;
}

export function paragraphCache(): ParagraphCache {
  const held = new Map<number, Promise<string>>();
  return {
    get(index, ask) {
      const known = held.get(index);
      if (known) return known;
      const call = ask();
      held.set(index, call);
      // Only this call's own entry goes: after a clear the index may hold a newer one.
      call.catch(() => {
        if (held.get(index) === call) held.delete(index);
      });
      return call;
    },
    clear() {
      held.clear();
    },
  };
}
