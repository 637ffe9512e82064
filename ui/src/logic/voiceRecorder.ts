// The voice recorder's workflow on the Voices screen: choose a source (a microphone or an
// audio file), record, check the take, hear it cloned, give permission and save. Each step
// is an action on one state, so the workflow is tested without a browser; the screen runs
// the back-end calls and dispatches what they answered.
import { countdownAt } from "./voices";

/** A capture device as the recorder offers it. */
export interface RecorderDevice {
  index: number;
  name: string;
  likely_virtual: boolean;
}

/** The check of a take: what the take card shows and what the later steps need. */
export interface RecorderTake {
  path: string;
  usable: boolean;
  verdict: string;
  issues: string[];
  duration_seconds: number;
  speech_seconds: number;
  advice: string[];
}

/** A short reading in the cloned voice. */
export interface RecorderClone {
  path: string;
  duration_seconds: number;
  spoken_text: string;
}

export interface RecorderState {
  /** The passage to read aloud; null until the back end gives it. */
  script: string | null;
  devices: RecorderDevice[];
  /** The chosen device's index as the select holds it; "" while there is none. */
  device: string;
  /** The recording's length in seconds. */
  length: number;
  recording: boolean;
  gettingReady: boolean;
  secondsLeft: number;
  take: RecorderTake | null;
  clone: RecorderClone | null;
  cloning: boolean;
  cloneError: string | null;
  name: string;
  consent: boolean;
  saving: boolean;
  /** The voice whose preview is being prepared. */
  previewing: string | null;
  /** What the one player plays: the take, the clone or a preview. */
  audio: string | null;
  /** What the last save did, until a new take arrives. */
  savedNote: string | null;
}

export type RecorderAction =
  | { type: "scriptLoaded"; script: string; targetSeconds: number }
  | { type: "devicesLoaded"; devices: RecorderDevice[] }
  | { type: "deviceChosen"; device: string }
  | { type: "lengthChosen"; length: number }
  | { type: "recordingStarted" }
  | { type: "countdownTicked"; elapsedMs: number }
  | { type: "recorded"; take: RecorderTake; audio: string }
  | { type: "recordingFailed" }
  | { type: "fileChosen" }
  | { type: "takeChecked"; take: RecorderTake; audio: string }
  | { type: "cloneStarted" }
  | { type: "cloneMade"; clone: RecorderClone; audio: string }
  | { type: "cloneFailed"; error: string }
  | { type: "nameEdited"; name: string }
  | { type: "consentSet"; consent: boolean }
  | { type: "saveStarted" }
  | { type: "saved"; note: string }
  | { type: "saveFailed" }
  | { type: "previewStarted"; voiceId: string }
  | { type: "previewReady"; audio: string }
  | { type: "previewFailed" };

export const recorderStart: RecorderState = {
  script: null,
  devices: [],
  device: "",
  length: 20,
  recording: false,
  gettingReady: false,
  secondsLeft: 0,
  take: null,
  clone: null,
  cloning: false,
  cloneError: null,
  name: "",
  consent: false,
  saving: false,
  previewing: null,
  audio: null,
  savedNote: null,
};

/** After a save the recorder starts over: no take, clone or player. */
const withoutTake = { take: null, clone: null, cloneError: null, audio: null } as const;

/** A new take replaces the one held and the clone built from it. */
const newTake = (state: RecorderState, take: RecorderTake, audio: string): RecorderState => ({
  ...state,
  take,
  audio,
  clone: null,
  cloneError: null,
  savedNote: null,
});

const stopped = { recording: false, gettingReady: false, secondsLeft: 0 } as const;

export function recorderReducer(state: RecorderState, action: RecorderAction): RecorderState {
  switch (action.type) {
    case "scriptLoaded":
      return { ...state, script: action.script, length: action.targetSeconds };
    case "devicesLoaded": {
      // Microphones first, routing devices after; the first microphone is chosen, and a
      // routing device never is (it records silence): with none, nothing is chosen.
      const devices = [
        ...action.devices.filter((d) => !d.likely_virtual),
        ...action.devices.filter((d) => d.likely_virtual),
      ];
      const first = devices.find((d) => !d.likely_virtual);
      return { ...state, devices, device: first ? String(first.index) : "" };
    }
    case "deviceChosen":
      return { ...state, device: action.device };
    case "lengthChosen":
      return { ...state, length: action.length };
    case "recordingStarted":
      // The take held stays until a new one arrives: a recording may fail.
      return {
        ...state,
        recording: true,
        gettingReady: true,
        secondsLeft: state.length,
      };
    case "countdownTicked":
      return state.recording ? { ...state, ...countdownAt(state.length, action.elapsedMs) } : state;
    case "recorded":
      return { ...newTake(state, action.take, action.audio), ...stopped };
    case "recordingFailed":
      // The take before it, its clone and the player stay as they were.
      return { ...state, ...stopped };
    case "fileChosen":
      return state;
    case "takeChecked":
      return newTake(state, action.take, action.audio);
    case "cloneStarted":
      return { ...state, cloning: true, cloneError: null };
    case "cloneMade":
      return { ...state, clone: action.clone, audio: action.audio, cloning: false };
    case "cloneFailed":
      // The clone heard before, if any, stays: a failed second line does not take it away.
      return { ...state, cloneError: action.error, cloning: false };
    case "nameEdited":
      return { ...state, name: action.name };
    case "consentSet":
      return { ...state, consent: action.consent };
    case "saveStarted":
      return { ...state, saving: true };
    case "saved":
      return {
        ...state,
        ...withoutTake,
        name: "",
        consent: false,
        saving: false,
        savedNote: action.note,
      };
    case "saveFailed":
      // Everything typed and checked stays, so the save can be tried again.
      return { ...state, saving: false };
    case "previewStarted":
      return { ...state, previewing: action.voiceId };
    case "previewReady":
      return { ...state, previewing: null, audio: action.audio };
    case "previewFailed":
      return { ...state, previewing: null };
  }
}

/** The chosen capture device, if the list holds it. */
export function chosenDevice(state: Pick<RecorderState, "devices" | "device">) {
  return state.devices.find((d) => String(d.index) === state.device);
}

/** The record button's text for each moment of a recording. */
export function recordButtonLabel(
  state: Pick<RecorderState, "recording" | "gettingReady" | "secondsLeft" | "take">,
): string {
  if (state.recording)
    return state.gettingReady
      ? "Getting the microphone ready…"
      : `Recording… ${state.secondsLeft}s`;
  return state.take ? "Record again" : "Start recording";
}

/** How full the recording meter is, in percent: a sliver while the microphone gets ready. */
export function meterPercent(
  state: Pick<RecorderState, "gettingReady" | "length" | "secondsLeft">,
): number {
  if (state.gettingReady) return 2;
  return Math.round(((state.length - state.secondsLeft) / state.length) * 100);
}

/** The line under "Build my voice". */
export function buildHint(
  cloning: boolean,
  take: Pick<RecorderTake, "usable" | "issues" | "verdict">,
) {
  if (cloning)
    return "Reading a short passage in your voice. This takes about a minute — the engine loads the voice model first.";
  if (take.usable)
    return "The app will read a longer unseen passage — calm, warm, tense, then soft — in your voice, so you can hear the result before saving it.";
  return `Can't build from this take: ${take.issues[0] ?? take.verdict}`;
}

/** Which steps after the check are shown: building the clone, and saving with permission. */
export function recorderSteps(
  state: Pick<RecorderState, "take" | "clone">,
  canClone: boolean,
): { build: boolean; consent: boolean } {
  const take = state.take;
  return {
    build: take !== null && canClone && state.clone === null,
    consent: take !== null && take.usable && (state.clone !== null || !canClone),
  };
}

/**
 * Whether a saved voice becomes the open book's narrator: only when an engine can clone it,
 * since a voice it cannot read would fail every chapter.
 */
export function savedVoiceNarrates(hasProject: boolean, canClone: boolean): boolean {
  return hasProject && canClone;
}

/**
 * What a save says: the voice narrates the book when it was made its narrator; otherwise
 * it waits in My voices, and without an engine that clones voices nothing can narrate in it.
 */
export function savedVoiceNote(name: string, narrates: boolean, canClone: boolean): string {
  if (narrates) return `“${name}” is saved and now narrates this book.`;
  if (canClone)
    return `“${name}” is saved to My voices. Choose it as the narrator in Studio to narrate a book in it.`;
  return (
    `“${name}” is saved to My voices. Narrating in it needs a voice engine that can clone ` +
    "voices: install the voice engine from Settings, then choose it as the narrator in Studio."
  );
}

/** The save button's text. */
export function saveButtonLabel(saving: boolean, hasProject: boolean, canClone: boolean): string {
  if (saving) return "Saving…";
  return savedVoiceNarrates(hasProject, canClone)
    ? "Save and use for this book"
    : "Save to my voices";
}

/** Whether any listed device is a microphone rather than a routing device. */
export function hasMicrophone(devices: Pick<RecorderDevice, "likely_virtual">[]): boolean {
  return devices.some((d) => !d.likely_virtual);
}
