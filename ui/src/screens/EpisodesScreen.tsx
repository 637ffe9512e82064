import { useState } from "react";
import { api } from "../api";
import { Button, Field, Hint, Panel, Pill, TextArea } from "../components/ui";
import {
  episodeCode,
  episodeStateKind,
  episodeTitle,
  episodesLlmKind,
  formatMinutes,
} from "../logic/podcast";
import { isWebSource } from "../logic/presentation";
import { appStore, runAction, useAppStore } from "../store";
import type { Episode } from "../types";
import "./podcast.css";

// Scripts are edited and narrated on the Studio screen: every road from here ends there,
// with the episode chosen and the editor open.
function openInStudio(episode: Episode) {
  const store = appStore.getState();
  store.setSelectedEpisode(episode);
  store.setEpisodeEditorOpen(true);
  store.setTab("studio");
}

function convertFirstChapter(projectId: string, chapterId: string) {
  return runAction("Podcast from chapter 1", async () => {
    const episode = await api.createPodcastEpisodeFromChapter(projectId, chapterId, true);
    appStore.getState().setEpisodes(await api.listEpisodes(projectId));
    openInStudio(episode);
  });
}

function createEpisode(projectId: string, title: string) {
  return runAction("Creating episode", async () => {
    const episode = await api.createEpisode(projectId, title);
    appStore.getState().setEpisodes(await api.listEpisodes(projectId));
    openInStudio(episode);
  });
}

function draftEpisode(projectId: string, title: string, notes: string) {
  return runAction("Drafting episode with AI", async () => {
    const empty = await api.createEpisode(projectId, title);
    const drafted = await api.draftEpisodeAi(empty.id, notes);
    const store = appStore.getState();
    store.setEpisodes(await api.listEpisodes(projectId));
    store.setLlm(await api.llmStatus());
    openInStudio(drafted);
  });
}

function FromManuscript({ projectId }: { projectId: string }) {
  const firstChapterId = useAppStore((s) => s.chapters[0]?.id ?? null);
  const web = useAppStore((s) => isWebSource(s.project));
  if (!firstChapterId || web) return null;
  return (
    <Panel title="From manuscript">
      <Hint>Turn chapter 1 into a podcast episode (script + narration).</Hint>
      <div className="qlm-actions-row">
        <Button
          variant="primary"
          icon="spark"
          onClick={() => void convertFirstChapter(projectId, firstChapterId)}
        >
          Convert chapter 1 → podcast episode
        </Button>
      </div>
    </Panel>
  );
}

function EpisodeRow({ episode }: { episode: Episode }) {
  return (
    <li>
      <button type="button" className="qlm-episode-row" onClick={() => openInStudio(episode)}>
        <span className="qlm-mono qlm-episode-code">{episodeCode(episode.episode_number)}</span>
        <span className="qlm-episode-text">
          <strong>{episode.title}</strong>
          <span className="qlm-episode-sub">
            {episode.updated_at.slice(0, 10)} · {episode.provenance}
          </span>
        </span>
        <span className="qlm-mono qlm-episode-length">
          {formatMinutes(episode.duration_seconds)}
        </span>
        <Pill kind={episodeStateKind(episode.state)}>{episode.state}</Pill>
      </button>
    </li>
  );
}

function SeasonEpisodes() {
  const episodes = useAppStore((s) => s.episodes);
  const llm = useAppStore((s) => s.llm);
  const pill = llm ? <Pill kind={episodesLlmKind(llm)}>LLM · {llm.preferred ?? ""}</Pill> : null;
  return (
    <Panel title="Season episodes" action={pill}>
      {episodes.length === 0 ? (
        <Hint>No episodes yet. Create one or draft with AI.</Hint>
      ) : (
        <ul className="qlm-episode-list" aria-label="Episodes">
          {episodes.map((e) => (
            <EpisodeRow key={e.id} episode={e} />
          ))}
        </ul>
      )}
    </Panel>
  );
}

function NewEpisode({ projectId }: { projectId: string }) {
  // The form belongs to the screen: leaving the tab drops what was typed.
  const [title, setTitle] = useState("");
  const [notes, setNotes] = useState("");
  return (
    <Panel title="New episode">
      <div className="qlm-form">
        <Field
          placeholder="Episode title"
          aria-label="Episode title"
          value={title}
          onChange={(e) => setTitle(e.target.value)}
        />
        <TextArea
          rows={4}
          placeholder="Notes for AI (optional)"
          aria-label="Notes for AI"
          value={notes}
          onChange={(e) => setNotes(e.target.value)}
        />
        <Button
          icon="spark"
          block
          onClick={() => {
            const typedNotes = notes;
            setTitle("");
            setNotes("");
            void draftEpisode(projectId, episodeTitle(title), typedNotes);
          }}
        >
          Draft with AI, then edit
        </Button>
        <Button
          variant="quiet"
          icon="manuscript"
          block
          onClick={() => {
            setTitle("");
            void createEpisode(projectId, episodeTitle(title));
          }}
        >
          Write your own script
        </Button>
      </div>
    </Panel>
  );
}

/** A show's episodes: start one from a chapter, a blank script or notes for the model. */
export function EpisodesScreen() {
  const projectId = useAppStore((s) => s.project?.id ?? null);
  if (!projectId) return null;
  return (
    <>
      <FromManuscript projectId={projectId} />
      <div className="qlm-grid-2">
        <SeasonEpisodes />
        <NewEpisode projectId={projectId} />
      </div>
    </>
  );
}
