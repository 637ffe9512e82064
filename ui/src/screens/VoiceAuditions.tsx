import { useEffect, useReducer, useRef, type Dispatch } from "react";
import { api, localFileUrl } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { Button, Hint, Panel, Pill, Select, TextArea } from "../components/ui";
import { voiceOptionLabel } from "../logic/library";
import {
  auditionCaption,
  auditionVoiceId,
  auditionsReducer,
  auditionsStart,
  readAuditions,
  storeAuditions,
  type Audition,
  type AuditionsAction,
  type AuditionsState,
} from "../logic/voices";
import { appStore, useAppStore } from "../store";
import "./voices.css";

// Hearing a passage of the book in different voices, one small component per step: the
// passage and the voices to read it in, then the readings kept, each to cast or remove. The
// workflow's state is `logic/voices`' auditionsReducer; the calls to the back end are made here.

type AuditionsDispatch = Dispatch<AuditionsAction>;

/** Step one: the passage, the voice to read it in, and the buttons that ask for readings. */
function PassageStep({
  state,
  dispatch,
  voiceId,
  onRead,
}: {
  state: AuditionsState;
  dispatch: AuditionsDispatch;
  voiceId: string;
  onRead: (voiceIds: string[]) => void;
}) {
  const voices = useAppStore((s) => s.voices);
  const busy = useAppStore((s) => s.busy);
  const { passage, reading, error } = state;
  const stock = voices.filter((v) => v.is_stock);
  const blocked = busy !== null || reading !== null || passage.trim() === "";
  return (
    <>
      <TextArea
        rows={5}
        aria-label="Passage to hear"
        placeholder="Import your manuscript, or paste a paragraph to hear."
        value={passage}
        onChange={(e) => dispatch({ type: "passageEdited", passage: e.target.value })}
      />
      <div className="qlm-row-actions">
        <Select
          className="qlm-audition-voice"
          aria-label="Voice to read in"
          value={voiceId}
          onChange={(e) => dispatch({ type: "voicePicked", voiceId: e.target.value })}
        >
          {voices.map((v) => (
            <option key={v.id} value={v.id}>
              {voiceOptionLabel(v)}
            </option>
          ))}
        </Select>
        <Button
          variant="primary"
          icon="play"
          disabled={blocked || !voiceId}
          onClick={() => onRead([voiceId])}
        >
          Read it
        </Button>
        {stock.length > 1 && (
          <Button
            variant="quiet"
            icon="wave"
            disabled={blocked}
            onClick={() => onRead(stock.map((v) => v.id))}
          >
            Read in every included voice
          </Button>
        )}
      </div>
      {reading && (
        <Hint>Reading in {reading}… a voice of your own can take a minute the first time.</Hint>
      )}
      {error && <div className="qlm-callout is-warn">{error}</div>}
    </>
  );
}

/** Step two: one kept reading, to hear, to cast as the book's narrator, or to remove. */
function AuditionCard({
  audition,
  passage,
  reading,
  dispatch,
}: {
  audition: Audition;
  passage: string;
  reading: boolean;
  dispatch: AuditionsDispatch;
}) {
  const voice = useAppStore((s) => s.voices.find((v) => v.id === audition.voiceId));
  const narrating = useAppStore((s) => audition.voiceId === s.narratorVoiceId);
  const busy = useAppStore((s) => s.busy !== null);
  return (
    <li className={`qlm-take-card${narrating ? " is-good" : ""}`}>
      <div className="qlm-take-top">
        <div>
          <strong>{voice?.name ?? audition.voiceName}</strong>
          <div className="qlm-hint">{auditionCaption(audition.text, passage)}</div>
        </div>
        <div className="qlm-row-actions">
          {narrating ? (
            <Pill kind="pass">Narrating this book</Pill>
          ) : (
            <Button
              icon="check"
              disabled={busy || reading || !voice}
              onClick={() => void appStore.getState().castNarrator(audition.voiceId)}
            >
              Use this voice
            </Button>
          )}
          <Button
            variant="quiet"
            icon="trash"
            onClick={() => dispatch({ type: "auditionRemoved", path: audition.path })}
          >
            Remove
          </Button>
        </div>
      </div>
      <audio
        controls
        preload="none"
        src={localFileUrl(audition.path)}
        aria-label={`Reading in ${audition.voiceName}`}
      />
    </li>
  );
}

/** Hearing a passage of the book in different voices, and casting the one that suits it. */
export function VoiceAuditions({ projectId }: { projectId: string }) {
  const voices = useAppStore((s) => s.voices);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const [state, dispatch] = useReducer(auditionsReducer, projectId, (id): AuditionsState =>
    auditionsStart(readAuditions(id, window.localStorage)),
  );
  const { passage, auditions, reading } = state;
  const voiceId = auditionVoiceId(state.picked, narratorVoiceId, voices);

  // The panel is keyed by the project, so a new book starts with its own readings and an
  // empty passage that its first long paragraph fills.
  useEffect(() => {
    let live = true;
    api.listenSections(projectId).then(
      (sections) => {
        if (live) dispatch({ type: "sectionsRead", sections });
      },
      (e) => backgroundFailed("the book's paragraphs", e),
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  // Every change to the readings is kept for the book; the list as read needs no writing.
  const readFromStorage = useRef(auditions);
  useEffect(() => {
    if (auditions !== readFromStorage.current)
      storeAuditions(projectId, auditions, window.localStorage);
  }, [projectId, auditions]);

  const readIn = async (ids: string[]) => {
    const trimmed = passage.trim();
    if (trimmed === "") return;
    dispatch({ type: "readingsStarted" });
    for (const id of ids) {
      const voice = voices.find((v) => v.id === id);
      if (!voice) continue;
      dispatch({ type: "voiceReading", voiceName: voice.name });
      try {
        const path = await api.speakParagraph(projectId, id, trimmed);
        dispatch({
          type: "readingMade",
          audition: {
            voiceId: id,
            voiceName: voice.name,
            text: trimmed,
            path,
            createdAt: Date.now(),
          },
        });
      } catch (e) {
        dispatch({ type: "readingFailed", voiceName: voice.name, error: String(e) });
      }
    }
    dispatch({ type: "readingsEnded" });
  };

  return (
    <Panel title="Try voices on your book">
      <Hint>
        Hear a passage from your book in different voices before you generate any chapters. Every
        reading is kept below — pick the one that suits the book and every chapter will be narrated
        in it.
      </Hint>
      <PassageStep
        state={state}
        dispatch={dispatch}
        voiceId={voiceId}
        onRead={(ids) => void readIn(ids)}
      />
      <ul className="qlm-audition-list" aria-label="Readings">
        {auditions.map((a) => (
          <AuditionCard
            key={a.path}
            audition={a}
            passage={passage}
            reading={reading !== null}
            dispatch={dispatch}
          />
        ))}
      </ul>
    </Panel>
  );
}
