import { useEffect, useRef, type Dispatch } from "react";
import { api, localFileUrl, openDialog } from "../api";
import { Button, Field, Hint, Pill, Select } from "../components/ui";
import {
  buildHint,
  chosenDevice,
  hasMicrophone,
  meterPercent,
  recordButtonLabel,
  saveButtonLabel,
  savedVoiceNarrates,
  savedVoiceNote,
  type RecorderAction,
  type RecorderClone,
  type RecorderState,
  type RecorderTake,
} from "../logic/voiceRecorder";
import { narratorSpeakerOf, wholeSeconds } from "../logic/voices";
import { appStore } from "../store";

// The steps of the voice recorder (VoiceRecorder.tsx): choose a source and record, check the
// take, hear it cloned, give permission and save. Each step dispatches to the recorder's
// reducer (`logic/voiceRecorder`) and makes its own calls to the back end.

const AUDIO_EXTENSIONS = ["wav", "mp3", "m4a", "flac", "aiff"];

/** Shows `message` in the app's banner; null clears it. */
export function setBanner(message: string | null) {
  appStore.getState().setError(message);
}

/** The address of a file the engine writes again under the same name, fetched afresh. */
export function withStamp(path: string): string {
  return `${localFileUrl(path)}?t=${Date.now()}`;
}

/** The verdict on a take: its numbers, issues and advice, and a player that waits to be played. */
export function TakeCard({ take, audio }: { take: RecorderTake; audio: string | null }) {
  return (
    <div className={`qlm-take-card ${take.usable ? "is-good" : "is-poor"}`} data-testid="take-card">
      <div className="qlm-take-top">
        <div>
          <strong>{take.verdict}</strong>
          <div className="qlm-hint">
            {wholeSeconds(take.duration_seconds)}s recorded · {wholeSeconds(take.speech_seconds)}s
            of speech
          </div>
        </div>
        {take.usable ? <Pill kind="pass">Good</Pill> : <Pill kind="warn">Needs another take</Pill>}
      </div>
      {take.issues.length > 0 && (
        <ul className="qlm-take-issues">
          {take.issues.map((i) => (
            <li key={i}>{i}</li>
          ))}
        </ul>
      )}
      {take.advice.length > 0 && (
        <div className="qlm-callout is-warn">
          {take.advice.map((a) => (
            <p key={a}>{a}</p>
          ))}
        </div>
      )}
      {audio && <audio controls src={audio} aria-label="Your take" />}
    </div>
  );
}

export type RecorderDispatch = Dispatch<RecorderAction>;

/** What every step of the recorder is drawn from. */
export interface RecorderStepProps {
  state: RecorderState;
  dispatch: RecorderDispatch;
  busy: boolean;
}

/** Asks the engine for a clone of the take and shows it, or why there is none. */
async function buildVoice(take: RecorderTake | null, dispatch: RecorderDispatch) {
  if (!take) return;
  dispatch({ type: "cloneStarted" });
  setBanner(null);
  try {
    const clone = await api.cloneFromTake(take.path, null);
    dispatch({ type: "cloneMade", clone, audio: withStamp(clone.path) });
  } catch (e) {
    dispatch({ type: "cloneFailed", error: String(e) });
    setBanner(String(e));
  }
}

/** Step one: the microphone and the length, the passage to read, or an audio file instead. */
export function ChooseSourceStep({ state, dispatch, busy }: RecorderStepProps) {
  const { devices, recording } = state;
  const chosen = chosenDevice(state);
  const timer = useRef<number | null>(null);
  const stopCountdown = () => {
    if (timer.current !== null) window.clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stopCountdown, []);

  const record = async () => {
    setBanner(null);
    dispatch({ type: "recordingStarted" });
    const started = Date.now();
    timer.current = window.setInterval(
      () => dispatch({ type: "countdownTicked", elapsedMs: Date.now() - started }),
      250,
    );
    try {
      const take = await api.recordVoiceSample(Number(state.device), state.length);
      stopCountdown();
      dispatch({ type: "recorded", take, audio: localFileUrl(take.path) });
    } catch (e) {
      stopCountdown();
      setBanner(String(e));
      dispatch({ type: "recordingFailed" });
    }
  };

  const chooseFile = async () => {
    setBanner(null);
    try {
      const picked = await openDialog({
        multiple: false,
        filters: [{ name: "Audio", extensions: AUDIO_EXTENSIONS }],
      });
      if (typeof picked !== "string") return;
      dispatch({ type: "fileChosen" });
      const take = await api.checkVoiceSample(picked);
      dispatch({ type: "takeChecked", take, audio: localFileUrl(take.path) });
    } catch (e) {
      setBanner(String(e));
    }
  };

  return (
    <>
      {!hasMicrophone(devices) && (
        <Hint>
          No microphone was found. Connect one, or add a voice from an audio file you already have.
        </Hint>
      )}
      {/* With no microphone there is nothing to record from: routing devices are not offered. */}
      {hasMicrophone(devices) && (
        <div className="qlm-voice-controls">
          <label className="qlm-labeled">
            <span className="qlm-label">Microphone</span>
            <Select
              value={state.device}
              disabled={recording}
              onChange={(e) => dispatch({ type: "deviceChosen", device: e.target.value })}
            >
              {state.device === "" && <option value="">Choose a microphone…</option>}
              {devices.map((d) => (
                <option key={d.index} value={String(d.index)}>
                  {d.name}
                  {d.likely_virtual ? " — not a microphone" : ""}
                </option>
              ))}
            </Select>
          </label>
          <label className="qlm-labeled">
            <span className="qlm-label">Length</span>
            <Select
              value={String(state.length)}
              disabled={recording}
              onChange={(e) => dispatch({ type: "lengthChosen", length: Number(e.target.value) })}
            >
              <option value="15">15 seconds</option>
              <option value="20">20 seconds (recommended)</option>
              <option value="30">30 seconds</option>
            </Select>
          </label>
        </div>
      )}
      {chosen?.likely_virtual && (
        <div className="qlm-callout is-warn">
          <strong>{chosen.name}</strong> is an audio routing device, not a microphone — it will
          record silence. Pick the one you speak into.
        </div>
      )}
      {state.script && (
        <div className="qlm-enrolment">
          <span className="qlm-label">Read this aloud</span>
          <p>{state.script}</p>
        </div>
      )}
      <div className="qlm-row-actions">
        <Button
          variant="primary"
          icon={recording ? "stop" : "mic"}
          disabled={!chosen || busy || recording}
          onClick={() => void record()}
        >
          {recordButtonLabel(state)}
        </Button>
        <Button
          variant="quiet"
          icon="upload"
          disabled={recording || busy}
          onClick={() => void chooseFile()}
        >
          Use an audio file
        </Button>
      </div>
    </>
  );
}

/** Step two: the countdown and the meter while the microphone records. */
export function RecordStep({ state }: { state: RecorderState }) {
  if (!state.recording) return null;
  return (
    <>
      <div className="qlm-meter">
        <span style={{ width: `${meterPercent(state)}%` }} />
      </div>
      <Hint>
        {state.gettingReady
          ? "Wait for the countdown before you start reading."
          : "Read the passage above at a natural pace."}
      </Hint>
    </>
  );
}

/** Step three: the take's check, and hearing it cloned when the engine can clone. */
export function CheckStep({
  state,
  dispatch,
  take,
  showBuild,
  busy,
}: RecorderStepProps & {
  take: RecorderTake;
  showBuild: boolean;
}) {
  const { cloning, cloneError } = state;
  return (
    <>
      <TakeCard take={take} audio={state.audio} />
      {!take.usable && (
        <Hint>
          Fix the points above and record again — a weak reference clip cannot be rescued later in
          the process.
        </Hint>
      )}
      {showBuild && (
        <>
          <Button
            variant="primary"
            icon="spark"
            disabled={!take.usable || cloning || busy}
            onClick={() => void buildVoice(take, dispatch)}
          >
            {cloning ? "Building your voice…" : "Build my voice"}
          </Button>
          <Hint>{buildHint(cloning, take)}</Hint>
          {cloneError && <div className="qlm-callout is-warn">{cloneError}</div>}
        </>
      )}
    </>
  );
}

/** The clone's reading, played as soon as it arrives. */
export function CloneCard({ clone, audio }: { clone: RecorderClone; audio: string | null }) {
  return (
    <div className="qlm-take-card is-good">
      <div className="qlm-take-top">
        <div>
          <strong>Here is your voice.</strong>
          <div className="qlm-hint">
            A sentence it never heard you say, {clone.duration_seconds.toFixed(1)}s
          </div>
        </div>
        <Pill kind="pass">cloned</Pill>
      </div>
      <p>
        <em>“{clone.spoken_text}”</em>
      </p>
      {audio && <audio controls autoPlay src={audio} aria-label="Your cloned voice" />}
    </div>
  );
}

/** Step four: a name, the speaker's permission, and the save. */
export function ConsentStep({
  state,
  dispatch,
  canClone,
  projectId,
}: {
  state: RecorderState;
  dispatch: RecorderDispatch;
  canClone: boolean;
  projectId: string | null;
}) {
  const { clone, cloneError, cloning, saving } = state;
  const hasProject = projectId !== null;

  // The saved voice narrates the open book when the engine can clone it.
  const save = async () => {
    const take = state.take;
    if (!take) return;
    dispatch({ type: "saveStarted" });
    setBanner(null);
    try {
      const voice = await api.createVoice(
        state.name.trim() || "My voice",
        take.path,
        state.consent,
      );
      await appStore.getState().refreshProjects();
      let narrates = false;
      if (projectId && savedVoiceNarrates(true, canClone)) {
        try {
          const speaker = narratorSpeakerOf(appStore.getState().cast);
          await api.setCastAssignment(projectId, speaker, voice.id, false);
          appStore.getState().setNarratorVoiceId(voice.id);
          await appStore.getState().reloadCast();
          narrates = true;
        } catch (e) {
          setBanner(`Voice saved, but it was not set as this book's narrator: ${String(e)}`);
        }
      }
      dispatch({ type: "saved", note: savedVoiceNote(voice.name, narrates, canClone) });
    } catch (e) {
      setBanner(String(e));
      dispatch({ type: "saveFailed" });
    }
  };

  return (
    <div className="qlm-save-block">
      {!canClone && (
        <div className="qlm-callout is-warn">
          The voice engine is not installed, so this recording cannot be turned into a voice yet.
          Save it now and it will be waiting — install the engine from <strong>Settings</strong>,
          then use <strong>Hear it</strong> below to check the clone.
          {hasProject &&
            " Narrating this book in it needs an engine that can clone voices, so the book keeps its narrator for now."}
        </div>
      )}
      <Field
        aria-label="Voice name"
        placeholder="Name this voice (e.g. “My narration voice”)"
        value={state.name}
        onChange={(e) => dispatch({ type: "nameEdited", name: e.target.value })}
      />
      <label className="qlm-check">
        <input
          type="checkbox"
          checked={state.consent}
          onChange={(e) => dispatch({ type: "consentSet", consent: e.target.checked })}
        />
        This is my voice, or I have the speaker's permission to use it.
      </label>
      {clone && cloneError && <div className="qlm-callout is-warn">{cloneError}</div>}
      <div className="qlm-row-actions">
        <Button
          variant="primary"
          icon="check"
          disabled={!state.consent || saving || cloning}
          onClick={() => void save()}
        >
          {saveButtonLabel(saving, hasProject, canClone)}
        </Button>
        {clone && (
          <Button
            variant="quiet"
            icon="refresh"
            disabled={cloning || saving}
            onClick={() => void buildVoice(state.take, dispatch)}
          >
            Hear another line
          </Button>
        )}
      </div>
    </div>
  );
}
