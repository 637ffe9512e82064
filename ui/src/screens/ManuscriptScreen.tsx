import { useEffect } from "react";
import { api, askConfirm, openDialog } from "../api";
import { ListenNow } from "../components/ListenNow";
import { Button, Field, Hint, Panel, Pill, TextArea } from "../components/ui";
import {
  LINK_HINT,
  MANUSCRIPT_EXTENSIONS,
  WEB_CALLOUT_REST,
  matterLabel,
  midpointOffset,
  CHAPTERS_UNREAD,
  OPENING_CHAPTERS,
  noChaptersCallout,
  resplitQuestion,
  sourceLine,
} from "../logic/manuscript";
import { isWebSource, librarySentence, looksLikeLink, pillKind } from "../logic/presentation";
import { appStore, runAction, useAppStore } from "../store";
import type { Chapter } from "../types";
import "./manuscript.css";

async function importFileFromDialog() {
  const picked = await openDialog({
    multiple: false,
    filters: [{ name: "Manuscript", extensions: MANUSCRIPT_EXTENSIONS }],
  });
  if (typeof picked === "string") await appStore.getState().importFile(picked);
}

function split(projectId: string) {
  return runAction("Splitting chapters", async () => {
    // A split replaces every chapter and cuts their recordings loose: ask before that.
    const question = resplitQuestion(appStore.getState().chapters.length);
    if (question && !(await askConfirm(question))) return;
    await appStore.getState().splitProject(projectId);
  });
}

const editChapter = (id: string, patch: Partial<Pick<Chapter, "title" | "text_content">>) =>
  appStore.getState().editChapter(id, patch);

const saveChapter = (id: string) => void appStore.getState().saveChapter(id);

/**
 * An edit is written when its field loses focus; one still being typed when the page goes
 * (reloaded, closed, or hidden behind another window) is written then.
 */
function useSaveEditsWhenPageGoes() {
  useEffect(() => {
    const save = () => appStore.getState().saveUnsavedChapters();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") save();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", save);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", save);
    };
  }, []);
}

function LinkForm() {
  const form = useAppStore((s) => s.linkForm);
  const busy = useAppStore((s) => s.busy);
  return (
    <form
      className="qlm-link-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (looksLikeLink(form.text) && !busy) void appStore.getState().importLink(form.text);
      }}
    >
      <div className="qlm-link-row">
        <Field
          autoFocus
          aria-label="Link to an article"
          placeholder="https://… link to a blog post or article"
          value={form.text}
          onChange={(e) => appStore.getState().setLinkForm({ text: e.target.value })}
        />
        <Button variant="primary" type="submit" disabled={!looksLikeLink(form.text) || !!busy}>
          Import
        </Button>
      </div>
      <Hint>{LINK_HINT}</Hint>
    </form>
  );
}

function ChapterRow({ chapter, ticked }: { chapter: Chapter; ticked: boolean }) {
  const matter = matterLabel(chapter.text_content);
  const label = `Chapter ${chapter.chapter_number}`;
  return (
    <li>
      <label className={`qlm-chapter-row${ticked ? " is-on" : ""}`}>
        <input
          type="checkbox"
          className="qlm-chapter-tick"
          aria-label={`Select ${label}`}
          checked={ticked}
          onChange={() => appStore.getState().toggleChapter(chapter.id)}
        />
        <div className="qlm-chapter-body">
          <div className="qlm-chapter-top">
            <span className="qlm-mono qlm-chapter-number">#{chapter.chapter_number}</span>
            {matter && <Pill kind="warn">{matter}</Pill>}
            <Field
              className="qlm-chapter-title"
              aria-label={`${label} title`}
              value={chapter.title}
              onChange={(e) => editChapter(chapter.id, { title: e.target.value })}
              onBlur={() => saveChapter(chapter.id)}
            />
            <Pill kind={pillKind(chapter.state)}>{chapter.state}</Pill>
          </div>
          <TextArea
            aria-label={`${label} text`}
            value={chapter.text_content}
            onChange={(e) => editChapter(chapter.id, { text_content: e.target.value })}
            onBlur={() => saveChapter(chapter.id)}
          />
          <button
            type="button"
            className="qlm-link-button"
            onClick={(e) => {
              // Inside the row's label: a click must not also toggle the tick.
              e.preventDefault();
              void runAction("Splitting chapter", async () => {
                const held = appStore.getState().chapters.find((c) => c.id === chapter.id);
                await api.splitChapterAt(chapter.id, midpointOffset(held?.text_content ?? ""));
                await appStore.getState().reloadProjectData();
              });
            }}
          >
            Split at midpoint
          </button>
        </div>
      </label>
    </li>
  );
}

function ChapterList() {
  const chapters = useAppStore((s) => s.chapters);
  const selected = useAppStore((s) => s.selectedChapterIds);
  if (chapters.length === 0) return null;
  return (
    <ul className="qlm-chapter-list" aria-label="Chapters">
      {chapters.map((c) => (
        <ChapterRow key={c.id} chapter={c} ticked={selected.includes(c.id)} />
      ))}
    </ul>
  );
}

/** Listen now under the chapter list, in the narrator's voice unless the user picks another. */
function ListenNowHost({ projectId, sourcePath }: { projectId: string; sourcePath: string }) {
  const voices = useAppStore((s) => s.voices);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const chapterIds = useAppStore((s) => s.chapters.map((c) => c.id).join(","));
  const defaultVoiceId =
    narratorVoiceId || voices.find((v) => v.name === "Narrator Warm")?.id || voices[0]?.id || "";
  return (
    <ListenNow
      key={`${projectId}|${sourcePath}|${chapterIds}`}
      projectId={projectId}
      voices={voices}
      defaultVoiceId={defaultVoiceId}
      reloadKey={`${sourcePath}|${chapterIds}`}
    />
  );
}

/** Import a manuscript or an article, split it into chapters and shape them by hand. */
export function ManuscriptScreen() {
  useSaveEditsWhenPageGoes();
  const project = useAppStore((s) => s.project);
  const hasChapters = useAppStore((s) => s.chapters.length > 0);
  // Until the open book's chapters are read, nothing is known about them: no invitation to
  // split, and nothing that would split or import on a guess.
  const chaptersRead = useAppStore((s) => !!s.project && s.loadedProjectId === s.project.id);
  const opening = useAppStore((s) => s.openingProjectId !== null);
  const note = useAppStore((s) => s.manuscriptNote);
  const selectedCount = useAppStore((s) => s.selectedChapterIds.length);
  const linkOpen = useAppStore((s) => s.linkForm.open);
  const library = useAppStore((s) => s.library);
  if (!project) return null;
  const sentence = librarySentence(library, "this");

  const actions = (
    <div className="qlm-row-actions">
      <Button icon="upload" disabled={!chaptersRead} onClick={() => void importFileFromDialog()}>
        Import file
      </Button>
      <Button
        icon="feed"
        aria-expanded={linkOpen}
        disabled={!chaptersRead}
        onClick={() => appStore.getState().setLinkForm({ open: !linkOpen })}
      >
        Import link
      </Button>
      <Button
        variant="primary"
        icon="spark"
        disabled={!chaptersRead}
        onClick={() => void split(project.id)}
      >
        Split
      </Button>
      <Button
        variant="quiet"
        disabled={!chaptersRead || selectedCount < 2}
        onClick={() =>
          void runAction("Merging", async () => {
            const { selectedChapterIds } = appStore.getState();
            await api.mergeChapters(project.id, selectedChapterIds);
            await appStore.getState().reloadProjectData();
          })
        }
      >
        Merge selected
      </Button>
    </div>
  );

  return (
    <>
      <Panel title="Import & split" action={actions} className="qlm-manuscript">
        {linkOpen && <LinkForm />}
        {isWebSource(project) && (
          <div className="qlm-callout is-warn">
            <strong>For personal listening.</strong>
            {WEB_CALLOUT_REST}
          </div>
        )}
        <Hint>{sourceLine(project)}</Hint>
        {note?.projectId === project.id && (
          <div className="qlm-callout" role="status">
            {note.text}
          </div>
        )}
        {!chaptersRead && (
          <div className="qlm-callout" role="status" aria-busy={opening}>
            {opening ? OPENING_CHAPTERS : CHAPTERS_UNREAD}
          </div>
        )}
        {chaptersRead && !hasChapters && (
          <div className="qlm-callout">{noChaptersCallout(project)}</div>
        )}
        {sentence && (
          <Hint>
            {sentence} Open <strong>Projects</strong> or <strong>Studio</strong> only if a spelling
            is unique to this title.
          </Hint>
        )}
        <ChapterList />
      </Panel>
      <ListenNowHost projectId={project.id} sourcePath={project.source_path ?? ""} />
    </>
  );
}
