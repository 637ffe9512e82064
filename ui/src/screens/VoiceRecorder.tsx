import { useEffect, useReducer } from "react";
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { Button, Hint, Panel } from "../components/ui";
import { recorderReducer, recorderStart, recorderSteps } from "../logic/voiceRecorder";
import { appStore, useAppStore } from "../store";
import {
  CheckStep,
  ChooseSourceStep,
  CloneCard,
  ConsentStep,
  RecordStep,
  setBanner,
  withStamp,
  type RecorderStepProps,
} from "./VoiceRecorderSteps";
import "./voices.css";

// The voice recorder of the Voices screen: the workflow's state (`logic/voiceRecorder`'s
// reducer), the steps that make a voice (VoiceRecorderSteps.tsx), and the voices made.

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

/** The voices of one's own, each to hear or remove; the preview plays when no take is shown. */
function MyVoices({ state, dispatch, busy }: RecorderStepProps) {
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
