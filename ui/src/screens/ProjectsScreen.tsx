import { useMemo, type MouseEvent } from "react";
import { api, askConfirm } from "../api";
import { Button, Hint, Panel, Pill } from "../components/ui";
import { currentStep, firstSteps } from "../logic/firstSteps";
import { projectTypeOf, tabAfterOpen } from "../logic/tabs";
import { appStore, runAction, useAppStore } from "../store";
import type { Project } from "../types";
import { StudioLibraryPanel } from "./StudioLibraryPanel";

function FirstSteps() {
  const project = useAppStore((s) => s.project);
  const chapters = useAppStore((s) => s.chapters);
  const narratorChosen = useAppStore((s) => s.narratorVoiceId !== "");
  const exported = useAppStore((s) => s.lastExport !== null);
  const loaded = useAppStore((s) => s.projectsLoaded);
  const steps = useMemo(
    () =>
      firstSteps({
        hasProject: !!project,
        imported: !!project?.source_path,
        chapterCount: chapters.length,
        narratorChosen,
        generatedCount: chapters.filter((c) => c.audio_raw_path).length,
        masteredCount: chapters.filter((c) => c.audio_master_path).length,
        exported,
      }),
    [project, chapters, narratorChosen, exported],
  );
  // Not before the list has answered: the checklist of a studio that is still loading
  // would flash "Create a book" at someone who has many.
  if (!loaded || (project && projectTypeOf(project) !== "book")) return null;
  const current = currentStep(steps);
  if (!current) return null;

  return (
    <Panel title="Your first chapter, start to finish">
      <ol className="qlm-steps">
        {steps.map((step) => (
          <li key={step.id} className={step.done ? "is-done" : undefined}>
            <strong>
              {step.done ? "✓ " : ""}
              {step.label}
            </strong>
            {step === current && (
              <div className="qlm-step-current">
                <Hint>{step.hint}</Hint>
                {step.tab !== "projects" && (
                  <Button variant="primary" onClick={() => appStore.getState().setTab(step.tab)}>
                    Go there
                  </Button>
                )}
              </div>
            )}
          </li>
        ))}
      </ol>
    </Panel>
  );
}

function ProjectCard({ project }: { project: Project }) {
  const type = projectTypeOf(project);

  const open = () =>
    runAction("Opening", async () => {
      const atStart = appStore.getState().tab;
      await appStore.getState().selectProject(project.id);
      const { tab, setTab } = appStore.getState();
      setTab(tabAfterOpen(type, atStart, tab));
    });

  const remove = async (e: MouseEvent) => {
    e.stopPropagation();
    const ok = await askConfirm(
      `Delete “${project.title}” and all of its audio? This cannot be undone.`,
    );
    if (!ok) return;
    await runAction("Deleting project", async () => {
      await api.deleteProject(project.id);
      // A deleted project must not stay open behind the list.
      if (appStore.getState().project?.id === project.id) {
        await appStore.getState().selectProject(null);
      }
      await appStore.getState().refreshProjects();
    });
  };

  // A click anywhere on the card opens it; for the keyboard the card's own button does,
  // and Delete is a button of its own beside it (never one inside the other). A library
  // can hold hundreds of cards, so each is as few elements as its look allows: the
  // artwork is the open button's own ::before, and the subtitle one text.
  return (
    <div className="qlm-card" onClick={() => void open()}>
      <button
        type="button"
        className={`qlm-card-open is-${type}`}
        onClick={(e) => {
          e.stopPropagation();
          void open();
        }}
      >
        <span className="qlm-card-body">
          <span className="qlm-card-title">{project.title}</span>
          <span className="qlm-card-sub">{`${project.author || "Unknown"} · ${type}`}</span>
        </span>
      </button>
      <button
        type="button"
        className="qlm-card-delete"
        aria-label={`Delete ${project.title}`}
        onClick={(e) => void remove(e)}
      >
        Delete
      </button>
    </div>
  );
}

// The studio library panel redraws for the voices, the open project and the busy
// label; the project list above it does not.
function LibraryPanel() {
  const voices = useAppStore((s) => s.voices);
  const projectId = useAppStore((s) => s.project?.id ?? null);
  const busy = useAppStore((s) => !!s.busy);
  return (
    <StudioLibraryPanel
      voices={voices}
      projectId={projectId}
      busy={busy}
      runAction={runAction}
      onImported={() => {
        const { reloadCast, reloadLibrary } = appStore.getState();
        void reloadCast();
        reloadLibrary();
      }}
    />
  );
}

function ProjectList() {
  const projects = useAppStore((s) => s.projects);
  const loaded = useAppStore((s) => s.projectsLoaded);
  // Until the list has answered once, an empty list means "not read yet", not "none".
  if (!loaded) {
    return (
      <Panel className="is-loading">
        <Hint>Reading your projects…</Hint>
      </Panel>
    );
  }
  if (projects.length === 0) {
    return (
      <Panel>
        <Hint>No projects yet. Create a book, a podcast show, or a conversation about a book.</Hint>
      </Panel>
    );
  }
  return (
    <div className="qlm-card-grid">
      {projects.map((p) => (
        <ProjectCard key={p.id} project={p} />
      ))}
    </div>
  );
}

function LibraryCount() {
  const count = useAppStore((s) => (s.projectsLoaded ? s.projects.length : null));
  return count === null ? null : <Pill>{count} in library</Pill>;
}

export function ProjectsScreen() {
  return (
    <>
      <FirstSteps />
      <div className="qlm-actions-row">
        <Button
          variant="primary"
          icon="plus"
          onClick={() => appStore.getState().openNewProjectDialog()}
        >
          New project
        </Button>
        <LibraryCount />
      </div>
      <ProjectList />
      <LibraryPanel />
    </>
  );
}
