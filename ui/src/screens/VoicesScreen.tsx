import { useEffect, useReducer, useRef } from "react";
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
  type AuditionsState,
} from "../logic/voices";
import { appStore, useAppStore } from "../store";
import { VoiceRecorder } from "./VoiceRecorder";
import "./voices.css";

function VoiceAuditions({ projectId }: { projectId: string }) {
  const voices = useAppStore((s) => s.voices);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const busy = useAppStore((s) => s.busy);
  const [state, dispatch] = useReducer(auditionsReducer, projectId, (id): AuditionsState =>
    auditionsStart(readAuditions(id, window.localStorage)),
  );
  const { passage, auditions, reading, error } = state;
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

  const stock = voices.filter((v) => v.is_stock);
  const trimmed = passage.trim();

  const readIn = async (ids: string[]) => {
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

  const blocked = busy !== null || reading !== null || trimmed === "";
  return (
    <Panel title="Try voices on your book">
      <Hint>
        Hear a passage from your book in different voices before you generate any chapters. Every
        reading is kept below — pick the one that suits the book and every chapter will be narrated
        in it.
      </Hint>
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
          onClick={() => void readIn([voiceId])}
        >
          Read it
        </Button>
        {stock.length > 1 && (
          <Button
            variant="quiet"
            icon="wave"
            disabled={blocked}
            onClick={() => void readIn(stock.map((v) => v.id))}
          >
            Read in every included voice
          </Button>
        )}
      </div>
      {reading && (
        <Hint>Reading in {reading}… a voice of your own can take a minute the first time.</Hint>
      )}
      {error && <div className="qlm-callout is-warn">{error}</div>}
      <ul className="qlm-audition-list" aria-label="Readings">
        {auditions.map((a) => {
          const voice = voices.find((v) => v.id === a.voiceId);
          const narrating = a.voiceId === narratorVoiceId;
          return (
            <li key={a.path} className={`qlm-take-card${narrating ? " is-good" : ""}`}>
              <div className="qlm-take-top">
                <div>
                  <strong>{voice?.name ?? a.voiceName}</strong>
                  <div className="qlm-hint">{auditionCaption(a.text, passage)}</div>
                </div>
                <div className="qlm-row-actions">
                  {narrating ? (
                    <Pill kind="pass">Narrating this book</Pill>
                  ) : (
                    <Button
                      icon="check"
                      disabled={busy !== null || reading !== null || !voice}
                      onClick={() => void appStore.getState().castNarrator(a.voiceId)}
                    >
                      Use this voice
                    </Button>
                  )}
                  <Button
                    variant="quiet"
                    icon="trash"
                    onClick={() => dispatch({ type: "auditionRemoved", path: a.path })}
                  >
                    Remove
                  </Button>
                </div>
              </div>
              <audio
                controls
                preload="none"
                src={localFileUrl(a.path)}
                aria-label={`Reading in ${a.voiceName}`}
              />
            </li>
          );
        })}
      </ul>
    </Panel>
  );
}

function WhoReads() {
  const voices = useAppStore((s) => s.voices);
  const cast = useAppStore((s) => s.cast);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const saveToStudio = useAppStore((s) => s.saveNarratorToStudio);
  const narrator = voices.find((v) => v.id === narratorVoiceId);
  return (
    <Panel title="Who reads this book">
      <Hint>Applies to every chapter that does not set its own voice.</Hint>
      <Select
        aria-label="Narrator voice"
        value={narratorVoiceId}
        onChange={(e) => {
          if (e.target.value) void appStore.getState().castNarrator(e.target.value);
        }}
      >
        <option value="">Choose a voice…</option>
        {voices.map((v) => (
          <option key={v.id} value={v.id}>
            {voiceOptionLabel(v)}
          </option>
        ))}
      </Select>
      <label className="qlm-check">
        <input
          type="checkbox"
          checked={saveToStudio}
          onChange={(e) => appStore.getState().setSaveNarratorToStudio(e.target.checked)}
        />
        Also save as the default Narrator for every new book on this computer.
      </label>
      {narrator && (
        <p>
          Narrated by <strong>{narrator.name}</strong>.
        </p>
      )}
      {cast.length > 1 && (
        <ul className="qlm-cast-lines">
          {cast.map((row) => (
            <li key={row.id}>
              {row.speaker} → {voices.find((v) => v.id === row.voice_id)?.name ?? "unknown voice"}
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}

function IncludedVoices() {
  const voices = useAppStore((s) => s.voices);
  return (
    <Panel title="Included voices">
      <ul className="qlm-voice-list">
        {voices
          .filter((v) => v.is_stock)
          .map((v) => (
            <li key={v.id} className="qlm-voice-row">
              <strong>{v.name}</strong>
              <span className="qlm-hint">Ready to use</span>
            </li>
          ))}
      </ul>
    </Panel>
  );
}

/** Getting a voice of one's own, hearing voices on the book, and choosing its narrator. */
export function VoicesScreen() {
  const project = useAppStore((s) => s.project);
  return (
    <div className="qlm-grid-2 qlm-voices">
      <VoiceRecorder />
      <div className="qlm-stack">
        {project && <VoiceAuditions key={project.id} projectId={project.id} />}
        {project && <WhoReads />}
        <IncludedVoices />
      </div>
    </div>
  );
}
