// The Listen now player's workflow: the book's paragraphs, which one is current, and
// whether it plays, is being prepared or failed. The audio element and the paragraphs
// asked of the back end stay with the component; what the player shows is this state.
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
