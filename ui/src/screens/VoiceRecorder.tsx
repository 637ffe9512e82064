import { useEffect, useReducer, useRef, type Dispatch } from "react";
import { api, localFileUrl, openDialog } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { Button, Field, Hint, Panel, Pill, Select } from "../components/ui";
import {
  buildHint,
  chosenDevice,
  hasMicrophone,
  meterPercent,
  recordButtonLabel,
  recorderReducer,
  recorderStart,
  recorderSteps,
  saveButtonLabel,
  savedVoiceNarrates,
  savedVoiceNote,
  type RecorderAction,
  type RecorderClone,
  type RecorderState,
  type RecorderTake,
} from "../logic/voiceRecorder";
import { narratorSpeakerOf, wholeSeconds } from "../logic/voices";
import { appStore, useAppStore } from "../store";
import "./voices.css";

// The voice recorder of the Voices screen, one small component per step: choose a source
// and record, check the take, hear it cloned, give permission and save. The workflow's
// state is `logic/voiceRecorder`'s; each step makes its own calls to the back end.

const AUDIO_EXTENSIONS = ["wav", "mp3", "m4a", "flac", "aiff"];

function setBanner(message: string | null) {
  appStore.getState().setError(message);
}

function withStamp(path: string): string {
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

function EngineWarning() {
  const models = useAppStore((s) => s.models);
  if (models?.supports_cloning === true) return null;
  if (models?.neural_engine_installed)
    return (
      <div className="qlm-callout is-warn">
        The voice engine is installed and {models.engine_starting ? "starting up" : "restarting"} —
        this can take a minute after launch. You can record now; building the voice waits until it
        is ready.
      </div>
    );
  return (
    <div className="qlm-callout is-warn">
      You can record and save a voice now, but narrating in it needs the voice engine. Install it
      from <strong>Settings</strong> — it takes a few minutes, once.
    </div>
  );
}

type RecorderDispatch = Dispatch<RecorderAction>;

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
function ChooseSourceStep({
  state,
  dispatch,
  busy,
}: {
  state: RecorderState;
  dispatch: RecorderDispatch;
  busy: boolean;
}) {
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
function RecordStep({ state }: { state: RecorderState }) {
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
function CheckStep({
  state,
  dispatch,
  take,
  showBuild,
  busy,
}: {
  state: RecorderState;
  dispatch: RecorderDispatch;
  take: RecorderTake;
  showBuild: boolean;
  busy: boolean;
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
function CloneCard({ clone, audio }: { clone: RecorderClone; audio: string | null }) {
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
function ConsentStep({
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

/** The voices of one's own, each to hear or remove; the preview plays when no take is shown. */
function MyVoices({
  state,
  dispatch,
  busy,
}: {
  state: RecorderState;
  dispatch: RecorderDispatch;
  busy: boolean;
}) {
  const voices = useAppStore((s) => s.voices);
  const mine = voices.filter((v) => !v.is_stock);
  const { previewing, audio } = state;

  const preview = async (voiceId: string) => {
    setBanner(null);
    dispatch({ type: "previewStarted", voiceId });
    try {
      dispatch({ type: "previewReady", audio: withStamp(await api.previewVoice(voiceId, null)) });
    } catch (e) {
      setBanner(String(e));
      dispatch({ type: "previewFailed" });
    }
  };

  const remove = async (voiceId: string) => {
    setBanner(null);
    try {
      await api.deleteVoice(voiceId);
      await appStore.getState().refreshProjects();
    } catch (e) {
      setBanner(String(e));
    }
  };

  return (
    <Panel title="My voices">
      {mine.length === 0 ? (
        <Hint>
          No voices of your own yet. Record one above to narrate the book in your own voice.
        </Hint>
      ) : (
        <ul className="qlm-voice-list">
          {mine.map((v) => (
            <li key={v.id} className="qlm-voice-row">
              <div>
                <strong>{v.name}</strong>
                <div className="qlm-hint">
                  {v.consent_confirmed_at ? "Permission recorded" : "No permission on file"}
                </div>
              </div>
              <div className="qlm-row-actions">
                <Button
                  variant="quiet"
                  icon="play"
                  disabled={previewing === v.id || busy}
                  onClick={() => void preview(v.id)}
                >
                  {previewing === v.id ? "Preparing…" : "Hear it"}
                </Button>
                <Button
                  variant="quiet"
                  className="is-danger"
                  icon="trash"
                  onClick={() => void remove(v.id)}
                >
                  Remove
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {audio && !state.take && <audio controls autoPlay src={audio} aria-label="Voice preview" />}
    </Panel>
  );
}

/** A voice of one's own: recorded or from a file, checked, cloned, and saved with permission. */
export function VoiceRecorder() {
  const models = useAppStore((s) => s.models);
  const projectId = useAppStore((s) => s.project?.id ?? null);
  const busy = useAppStore((s) => s.busy !== null);
  const canClone = models?.supports_cloning === true;
  const [state, dispatch] = useReducer(recorderReducer, recorderStart);
  const steps = recorderSteps(state, canClone);

  useEffect(() => {
    api.enrolmentScript().then(
      (e) => dispatch({ type: "scriptLoaded", script: e.script, targetSeconds: e.target_seconds }),
      (e) => backgroundFailed("the passage to read aloud", e),
    );
    api.listAudioInputs().then(
      (devices) => dispatch({ type: "devicesLoaded", devices }),
      (e) => backgroundFailed("the microphones", e),
    );
  }, []);

  return (
    <div className="qlm-stack">
      <Panel title="Add your voice">
        {state.savedNote && (
          <div className="qlm-callout" role="status">
            {state.savedNote}
          </div>
        )}
        <EngineWarning />
        <ChooseSourceStep state={state} dispatch={dispatch} busy={busy} />
        <RecordStep state={state} />
        {state.take && (
          <CheckStep
            state={state}
            dispatch={dispatch}
            take={state.take}
            showBuild={steps.build}
            busy={busy}
          />
        )}
        {state.clone && <CloneCard clone={state.clone} audio={state.audio} />}
        {steps.consent && (
          <ConsentStep
            state={state}
            dispatch={dispatch}
            canClone={canClone}
            projectId={projectId}
          />
        )}
      </Panel>
      <MyVoices state={state} dispatch={dispatch} busy={busy} />
    </div>
  );
}
