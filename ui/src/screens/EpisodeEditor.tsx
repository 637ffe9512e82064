// The Studio's episode editor: the running order of the selected episode's script, one
// segment's text at a time, saved back whole, and a re-draft by the language model.
import { useState } from "react";
import { api } from "../api";
import { Icon } from "../components/Icon";
import { Button, Field, Hint, Panel, Pill, TextArea } from "../components/ui";
import { episodeWithSegmentSaved, readEpisodeScript, wordCount } from "../logic/podcast";
import { appStore, runAction, useAppStore } from "../store";
import type { Episode } from "../types";
import "./podcast.css";

// The answer of a save or a re-draft is what the editor shows next; the list on the
// Episodes screen is read again so its state and provenance agree with it.
async function showUpdated(updated: Episode) {
  const store = appStore.getState();
  store.setSelectedEpisode(updated);
  store.setEpisodes(await api.listEpisodes(store.project?.id ?? updated.project_id));
}

function saveScript(episode: Episode, index: number, text: string) {
  return runAction("Saving episode", async () => {
    await showUpdated(await api.updateEpisode(episodeWithSegmentSaved(episode, index, text)));
  });
}

function redraft(episodeId: string, notes: string) {
  return runAction("Drafting episode with AI", async () => {
    await showUpdated(await api.draftEpisodeAi(episodeId, notes));
    appStore.getState().setLlm(await api.llmStatus());
  });
}

/** Shown for a show, or for a book while an episode was opened from the Episodes screen. */
export function EpisodeEditor() {
  const episode = useAppStore((s) => s.selectedEpisode);
  // Both outlive the episode: opening another one keeps the position and the notes.
  const [index, setIndex] = useState(0);
  const [notes, setNotes] = useState("");
  const script = readEpisodeScript(episode?.script_json);
  const stored = script.segments[index]?.text ?? "";
  const [text, setText] = useState(stored);
  // What was typed gives way to the stored text only when the thing being edited changes:
  // another episode (or a saved or re-drafted one), another segment, or its stored text.
  const [editing, setEditing] = useState({ episode, index, stored });
  if (editing.episode !== episode || editing.index !== index || editing.stored !== stored) {
    setEditing({ episode, index, stored });
    setText(stored);
  }

  if (!episode)
    return (
      <Panel title="Episode studio">
        <Hint>Open an episode from Episodes to edit its script.</Hint>
      </Panel>
    );
  return (
    <div className="qlm-episode-editor">
      <Panel title="Running order">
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
                  <Pill kind="info">{s.provenance ?? episode.provenance}</Pill>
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
          <Button block icon="spark" onClick={() => void redraft(episode.id, notes)}>
            Re-draft with AI
          </Button>
        </div>
      </Panel>
      <Panel title="Segment script" action={<Pill>{wordCount(text)} words</Pill>}>
        <div className="qlm-segment-bar">
          <Icon name="spark" size={14} stroke={1.8} />
          Edit the selected segment, then save
        </div>
        <TextArea
          rows={14}
          aria-label="Segment script"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <div className="qlm-actions-row">
          <Button variant="primary" onClick={() => void saveScript(episode, index, text)}>
            Save script
          </Button>
        </div>
      </Panel>
    </div>
  );
}
