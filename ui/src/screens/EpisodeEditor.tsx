// The Studio's episode editor: the running order of the selected episode's script, one
// segment's text at a time, saved back whole, and a re-draft by the language model.
import { useEffect, useState } from "react";
import { api, askConfirm, localFileUrl } from "../api";
import { Icon } from "../components/Icon";
import { Button, Field, Hint, Panel, Pill, TextArea } from "../components/ui";
import {
  episodeCode,
  episodeWithSegmentsSaved,
  formatMinutes,
  readEpisodeScript,
  unsavedSegments,
  wordCount,
  type SegmentDrafts,
} from "../logic/podcast";
import { appStore, runAction, useAppStore } from "../store";
import type { Episode } from "../types";
import "./podcast.css";

const REPLACE_EDITED_SCRIPT =
  "Re-drafting replaces this episode's script, with the edits made to it. Re-draft anyway?";

// The answer of a save or a re-draft is what the editor shows next; the list on the
// Episodes screen is read again so its state and provenance agree with it.
async function showUpdated(updated: Episode) {
  const store = appStore.getState();
  store.setSelectedEpisode(updated);
  store.setEpisodes(await api.listEpisodes(store.project?.id ?? updated.project_id));
}

function saveScript(episode: Episode, drafts: SegmentDrafts) {
  return runAction("Saving episode", async () => {
    await showUpdated(await api.updateEpisode(episodeWithSegmentsSaved(episode, drafts)));
  });
}

function redraft(episodeId: string, notes: string) {
  return runAction("Drafting episode with AI", async () => {
    await showUpdated(await api.draftEpisodeAi(episodeId, notes));
    appStore.getState().setLlm(await api.llmStatus());
  });
}

/** The episode's audio once it is made: a note right after, and its player. */
function EpisodeAudio({ episode }: { episode: Episode }) {
  const justMade = useAppStore((s) => s.episodeAudioMade === episode.id);
  if (!episode.audio_path) return null;
  return (
    <Panel title="Episode audio" action={<Pill>{formatMinutes(episode.duration_seconds)}</Pill>}>
      {justMade && (
        <div className="qlm-callout" role="status">
          <strong>Episode audio made.</strong> Listen to {episodeCode(episode.episode_number)} here,
          or measure it in the Audio Lab.
        </div>
      )}
      <audio
        controls
        preload="metadata"
        aria-label={`${episodeCode(episode.episode_number)} audio`}
        src={localFileUrl(episode.audio_path)}
      />
    </Panel>
  );
}

/** Shown for a show, or for a book while an episode was opened from the Episodes screen. */
export function EpisodeEditor() {
  const episode = useAppStore((s) => s.selectedEpisode);
  // Both outlive the episode: opening another one keeps the position and the notes.
  const [index, setIndex] = useState(0);
  const [notes, setNotes] = useState("");
  // Text typed into each segment stays until it is saved, whichever segment is shown; it
  // belongs to one episode, and another episode (not a saved copy of this one) starts clean.
  const [drafts, setDrafts] = useState<{ episodeId: string | null; texts: SegmentDrafts }>({
    episodeId: episode?.id ?? null,
    texts: {},
  });
  const texts = drafts.episodeId === (episode?.id ?? null) ? drafts.texts : {};
  const script = readEpisodeScript(episode?.script_json);
  const unsaved = unsavedSegments(script, texts);
  const text = texts[index] ?? script.segments[index]?.text ?? "";
  const dirty = unsaved.length > 0;

  useEffect(() => {
    appStore.getState().setUnsavedScriptEdits(dirty);
    if (!dirty) return;
    // Closing or reloading the page asks too.
    const warn = (e: BeforeUnloadEvent) => e.preventDefault();
    window.addEventListener("beforeunload", warn);
    return () => window.removeEventListener("beforeunload", warn);
  }, [dirty]);
  useEffect(() => () => appStore.getState().setUnsavedScriptEdits(false), []);

  if (!episode)
    return (
      <Panel title="Episode studio">
        <Hint>Open an episode from Episodes to edit its script.</Hint>
      </Panel>
    );
  const edit = (value: string) =>
    setDrafts({ episodeId: episode.id, texts: { ...texts, [index]: value } });
  const edited = dirty || script.segments.some((s) => s.provenance === "you");
  const askRedraft = async () => {
    if (edited && !(await askConfirm(REPLACE_EDITED_SCRIPT))) return;
    setDrafts({ episodeId: episode.id, texts: {} });
    await redraft(episode.id, notes);
  };
  return (
    <>
      <div className="qlm-episode-editor">
        <Panel title="Running order">
          <p className="qlm-editing-episode">
            <strong>{episodeCode(episode.episode_number)}</strong> {episode.title}
          </p>
          {script.segments.length === 0 ? (
            <Hint>No segments yet — draft with AI or paste a script.</Hint>
          ) : (
            <ul className="qlm-segment-list" aria-label="Running order">
              {script.segments.map((s, i) => (
                <li key={i}>
                  <button
                    type="button"
                    className={`qlm-segment-row${i === index ? " is-selected" : ""}`}
                    aria-pressed={i === index}
                    onClick={() => setIndex(i)}
                  >
                    <strong>
                      {String(i + 1).padStart(2, "0")}. {s.title}
                    </strong>
                    {unsaved.includes(i) ? (
                      <Pill kind="warn">edited</Pill>
                    ) : (
                      <Pill kind="info">{s.provenance ?? episode.provenance}</Pill>
                    )}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <div className="qlm-form">
            <Field
              placeholder="AI re-draft notes"
              aria-label="AI re-draft notes"
              value={notes}
              onChange={(e) => setNotes(e.target.value)}
            />
            <Button block icon="spark" onClick={() => void askRedraft()}>
              Re-draft with AI
            </Button>
          </div>
        </Panel>
        <Panel
          title="Segment script"
          action={
            <>
              {dirty && <Pill kind="warn">Unsaved edits</Pill>}
              <Pill>{wordCount(text)} words</Pill>
            </>
          }
        >
          <div className="qlm-segment-bar">
            <Icon name="spark" size={14} stroke={1.8} />
            Edit the selected segment, then save
          </div>
          <TextArea
            rows={14}
            aria-label="Segment script"
            value={text}
            onChange={(e) => edit(e.target.value)}
          />
          <div className="qlm-actions-row">
            <Button
              variant="primary"
              onClick={() => void saveScript(episode, { ...texts, [index]: text })}
            >
              Save script
            </Button>
          </div>
        </Panel>
      </div>
      <EpisodeAudio episode={episode} />
    </>
  );
}
