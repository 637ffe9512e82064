import { describe, expect, it } from "vitest";
import {
  buildHint,
  chosenDevice,
  hasMicrophone,
  meterPercent,
  recordButtonLabel,
  recorderReducer,
  recorderStart,
  recorderSteps,
  savedVoiceNote,
  type RecorderAction,
  type RecorderState,
  type RecorderTake,
} from "./voiceRecorder";

const take = (usable = true, path = "/takes/a.wav"): RecorderTake => ({
  path,
  usable,
  verdict: usable ? "Good take" : "Too quiet",
  issues: usable ? [] : ["The take is too quiet."],
  advice: [],
  duration_seconds: 20,
  speech_seconds: 17,
});
const clone = { path: "/clones/c.wav", duration_seconds: 6.2, spoken_text: "A line." };

const run = (state: RecorderState, ...actions: RecorderAction[]) =>
  actions.reduce(recorderReducer, state);

/** A state with a usable take, its clone heard, a name and permission given. */
const readyToSave = run(
  recorderStart,
  { type: "recordingStarted" },
  { type: "recorded", take: take(), audio: "/asset/a.wav" },
  { type: "cloneStarted" },
  { type: "cloneMade", clone, audio: "/asset/c.wav?t=1" },
  { type: "nameEdited", name: "Ann" },
  { type: "consentSet", consent: true },
);

describe("choosing a source", () => {
  it("takes the script's length and the first device", () => {
    const s = run(
      recorderStart,
      { type: "scriptLoaded", script: "Read me.", targetSeconds: 30 },
      {
        type: "devicesLoaded",
        devices: [
          { index: 3, name: "Loopback", likely_virtual: true },
          { index: 5, name: "USB mic", likely_virtual: false },
        ],
      },
    );
    // The microphone comes first and is chosen; the routing device is listed after it.
    expect([s.script, s.length, s.device]).toEqual(["Read me.", 30, "5"]);
    expect(s.devices.map((d) => d.name)).toEqual(["USB mic", "Loopback"]);
    expect(chosenDevice(run(s, { type: "deviceChosen", device: "3" }))?.likely_virtual).toBe(true);
  });

  it("only routing devices: none is chosen, and there is no microphone", () => {
    const s = run(recorderStart, {
      type: "devicesLoaded",
      devices: [
        { index: 0, name: "Rate Converter Plugin", likely_virtual: true },
        { index: 1, name: "JACK", likely_virtual: true },
      ],
    });
    expect(s.device).toBe("");
    expect(hasMicrophone(s.devices)).toBe(false);
    expect(hasMicrophone([{ likely_virtual: false }])).toBe(true);
  });

  it("an empty device list chooses nothing", () => {
    const s = run(recorderStart, { type: "devicesLoaded", devices: [] });
    expect(s.device).toBe("");
    expect(chosenDevice(s)).toBeUndefined();
  });
});

describe("recording", () => {
  it("keeps the take held while it counts down from the chosen length", () => {
    const s = run(readyToSave, { type: "lengthChosen", length: 15 }, { type: "recordingStarted" });
    expect(s).toMatchObject({
      take: readyToSave.take,
      clone: readyToSave.clone,
      audio: readyToSave.audio,
      recording: true,
      gettingReady: true,
      secondsLeft: 15,
    });
    expect([s.name, s.consent]).toEqual(["Ann", true]);
  });

  it.each([
    ["a failed recording", [{ type: "recordingStarted" }, { type: "recordingFailed" }]],
    ["a file that could not be checked", [{ type: "fileChosen" }]],
  ] as [string, RecorderAction[]][])(
    "%s leaves the good take, its clone and the form",
    (_n, steps) => {
      const s = run(readyToSave, ...steps);
      expect(s).toEqual({ ...readyToSave, recording: false, gettingReady: false, secondsLeft: 0 });
    },
  );

  it.each([
    ["recorded", { type: "recorded", take: take(true, "/b.wav"), audio: "/asset/b.wav" }],
    ["checked", { type: "takeChecked", take: take(true, "/b.wav"), audio: "/asset/b.wav" }],
  ] as [string, RecorderAction][])(
    "a new take %s replaces the old one and its clone",
    (_n, step) => {
      const s = run(readyToSave, { type: "recordingStarted" }, step);
      expect(s).toMatchObject({ take: { path: "/b.wav" }, clone: null, audio: "/asset/b.wav" });
    },
  );

  it.each([
    // elapsed ms, getting ready, seconds left, button, meter
    [0, true, 20, "Getting the microphone ready…", 2],
    [1999, true, 20, "Getting the microphone ready…", 2],
    [2000, false, 20, "Recording… 20s", 0],
    [7500, false, 15, "Recording… 15s", 25],
    [30000, false, 0, "Recording… 0s", 100],
  ])("after %i ms the countdown reads %s, %i left", (elapsedMs, ready, left, label, meter) => {
    const s = run(
      recorderStart,
      { type: "recordingStarted" },
      { type: "countdownTicked", elapsedMs },
    );
    expect([s.gettingReady, s.secondsLeft]).toEqual([ready, left]);
    expect(recordButtonLabel(s)).toBe(label);
    expect(meterPercent(s)).toBe(meter);
  });

  it("a tick after the recording ended changes nothing", () => {
    const s = run(recorderStart, { type: "recordingStarted" }, { type: "recordingFailed" });
    expect(recorderReducer(s, { type: "countdownTicked", elapsedMs: 5000 })).toBe(s);
  });

  it("a recorded take is shown with its player and the countdown stops", () => {
    const s = run(
      recorderStart,
      { type: "recordingStarted" },
      { type: "countdownTicked", elapsedMs: 9000 },
      { type: "recorded", take: take(), audio: "/asset/a.wav" },
    );
    expect(s).toMatchObject({
      recording: false,
      gettingReady: false,
      secondsLeft: 0,
      audio: "/asset/a.wav",
    });
    expect(s.take?.path).toBe("/takes/a.wav");
    expect(recordButtonLabel(s)).toBe("Record again");
  });

  it("a failed recording stops the countdown and keeps the take to save", () => {
    const s = run(readyToSave, { type: "recordingStarted" }, { type: "recordingFailed" });
    expect(s).toMatchObject({ recording: false, secondsLeft: 0, take: readyToSave.take });
    expect(recordButtonLabel(s)).toBe("Record again");
    expect(recorderSteps(s, true)).toEqual({ build: false, consent: true });
  });
});

describe("a file instead of a recording", () => {
  it("keeps the earlier take while a chosen file is checked, then shows the file's check", () => {
    const chosen = run(readyToSave, { type: "fileChosen" });
    expect(chosen).toBe(readyToSave);
    const s = run(chosen, {
      type: "takeChecked",
      take: take(true, "/imports/b.wav"),
      audio: "/asset/b.wav",
    });
    expect([s.take?.path, s.audio]).toEqual(["/imports/b.wav", "/asset/b.wav"]);
  });
});

describe("building the voice", () => {
  const checked = run(recorderStart, { type: "recorded", take: take(), audio: "/asset/a.wav" });

  it("a clone replaces the take's player; a failed first try keeps the build step open", () => {
    const started = run(checked, { type: "cloneStarted" });
    expect(started.cloning).toBe(true);
    const made = run(started, { type: "cloneMade", clone, audio: "/asset/c.wav?t=1" });
    expect(made).toMatchObject({ cloning: false, audio: "/asset/c.wav?t=1", cloneError: null });
    expect(recorderSteps(made, true)).toEqual({ build: false, consent: true });

    const failed = run(started, { type: "cloneFailed", error: "engine stopped" });
    expect(failed).toMatchObject({ cloning: false, cloneError: "engine stopped", clone: null });
    expect(recorderSteps(failed, true)).toEqual({ build: true, consent: false });
  });

  it("another line that fails keeps the clone already heard, and a retry clears the error", () => {
    const failed = run(
      readyToSave,
      { type: "cloneStarted" },
      { type: "cloneFailed", error: "busy" },
    );
    expect(failed.clone).toEqual(clone);
    expect(failed.audio).toBe("/asset/c.wav?t=1");
    expect(recorderSteps(failed, true)).toEqual({ build: false, consent: true });
    expect(run(failed, { type: "cloneStarted" }).cloneError).toBeNull();
  });

  it.each([
    // usable, can clone, has clone, build step, consent step
    [true, true, false, true, false],
    [true, true, true, false, true],
    [true, false, false, false, true],
    [false, true, false, true, false],
    [false, false, false, false, false],
  ])(
    "take usable %s, engine clones %s, clone heard %s",
    (usable, canClone, heard, build, consent) => {
      const s: RecorderState = {
        ...recorderStart,
        take: take(usable),
        clone: heard ? clone : null,
      };
      expect(recorderSteps(s, canClone)).toEqual({ build, consent });
    },
  );

  it.each([
    [true, take(), /^Reading a short passage/],
    [false, take(), /^The app will read a longer unseen passage/],
    [false, take(false), /^Can't build from this take: The take is too quiet\.$/],
    [false, { ...take(false), issues: [] }, /^Can't build from this take: Too quiet$/],
  ])("the build hint while cloning %s", (cloning, t, hint) => {
    expect(buildHint(cloning, t)).toMatch(hint);
  });
});

describe("saving", () => {
  it("a saved voice empties the recorder for the next one", () => {
    const s = run(readyToSave, { type: "saveStarted" }, { type: "saved", note: "Saved." });
    expect(s).toMatchObject({
      take: null,
      clone: null,
      cloneError: null,
      audio: null,
      name: "",
      consent: false,
      saving: false,
      savedNote: "Saved.",
    });
    // The note stays until the next take arrives.
    expect(run(s, { type: "takeChecked", take: take(), audio: "/a" }).savedNote).toBeNull();
  });

  it.each([
    [true, true, /now narrates this book\.$/],
    [false, true, /saved to My voices\. Choose it as the narrator in Studio/],
    [
      false,
      false,
      /needs a voice engine that can clone voices: install the voice engine from Settings/,
    ],
  ])("says what a saved voice does (narrates %s, can clone %s)", (narrates, canClone, note) => {
    expect(savedVoiceNote("Ann", narrates, canClone)).toMatch(/^“Ann” is saved/);
    expect(savedVoiceNote("Ann", narrates, canClone)).toMatch(note);
  });

  it("a failed save keeps the take, the clone, the name and the permission", () => {
    const s = run(readyToSave, { type: "saveStarted" }, { type: "saveFailed" });
    expect(s).toEqual(readyToSave);
  });
});

describe("previews of saved voices", () => {
  it("a preview plays in the one player; a failed one leaves the player as it was", () => {
    const started = run(recorderStart, { type: "previewStarted", voiceId: "v1" });
    expect(started.previewing).toBe("v1");
    const ready = run(started, { type: "previewReady", audio: "/asset/p.wav?t=2" });
    expect([ready.previewing, ready.audio]).toEqual([null, "/asset/p.wav?t=2"]);
    const failed = run(ready, { type: "previewStarted", voiceId: "v2" }, { type: "previewFailed" });
    expect([failed.previewing, failed.audio]).toEqual([null, "/asset/p.wav?t=2"]);
  });
});
