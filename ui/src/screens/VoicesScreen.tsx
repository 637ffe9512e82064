import { useEffect, useState } from "react";
import { api, localFileUrl } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { Button, Hint, Panel, Pill, Select, TextArea } from "../components/ui";
import {
  addAudition,
  auditionCaption,
  auditionPassage,
  readAuditions,
  storeAuditions,
  type Audition,
} from "../logic/voices";
import { appStore, useAppStore } from "../store";
import type { Voice } from "../types";
import { VoiceRecorder } from "./VoiceRecorder";
import "./voices.css";

function yours(v: Voice): string {
  return v.is_stock ? v.name : `${v.name} (yours)`;
}

function VoiceAuditions({ projectId }: { projectId: string }) {
  const voices = useAppStore((s) => s.voices);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const busy = useAppStore((s) => s.busy);
  const [passage, setPassage] = useState("");
  const [picked, setPicked] = useState("");
  const [auditions, setAuditions] = useState<Audition[]>(() =>
    readAuditions(projectId, window.localStorage),
  );
  const [reading, setReading] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const voiceId = picked || narratorVoiceId || voices[0]?.id || "";

  // The panel is keyed by the project, so a new book starts with its own readings and an
  // empty passage that its first long paragraph fills.
  useEffect(() => {
    let live = true;
    api.listenSections(projectId).then(
      (sections) => {
        if (live) setPassage((p) => (p === "" ? auditionPassage(sections) : p));
      },
      (e) => backgroundFailed("the book's paragraphs", e),
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  const stock = voices.filter((v) => v.is_stock);
  const trimmed = passage.trim();

  const readIn = async (ids: string[]) => {
    if (trimmed === "") return;
    setError(null);
    for (const id of ids) {
      const voice = voices.find((v) => v.id === id);
      if (!voice) continue;
      setReading(voice.name);
      try {
        const path = await api.speakParagraph(projectId, id, trimmed);
        setAuditions((list) => {
          const next = addAudition(list, {
            voiceId: id,
            voiceName: voice.name,
            text: trimmed,
            path,
            createdAt: Date.now(),
          });
          storeAuditions(projectId, next, window.localStorage);
          return next;
        });
      } catch (e) {
        setError(`${voice.name}: ${String(e)}`);
      }
    }
    setReading(null);
  };

  const removeAudition = (path: string) =>
    setAuditions((list) => {
      const next = list.filter((a) => a.path !== path);
      storeAuditions(projectId, next, window.localStorage);
      return next;
    });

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
        onChange={(e) => setPassage(e.target.value)}
      />
      <div className="qlm-row-actions">
        <Select
          aria-label="Voice to read in"
          value={voiceId}
          onChange={(e) => setPicked(e.target.value)}
        >
          {voices.map((v) => (
            <option key={v.id} value={v.id}>
              {yours(v)}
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
                  <Button variant="quiet" icon="trash" onClick={() => removeAudition(a.path)}>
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
            {yours(v)}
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
