import { useMemo, type KeyboardEvent, type MouseEvent } from "react";
import { api, askConfirm } from "../api";
import { Button, Hint, Panel, Pill } from "../components/ui";
import { currentStep, firstSteps } from "../logic/firstSteps";
import { landingTabFor, projectTypeOf } from "../logic/tabs";
import { appStore, runAction, useAppStore } from "../store";
import type { Project } from "../types";
import { StudioLibraryPanel } from "./StudioLibraryPanel";

const ART: Record<string, string> = {
  show: "linear-gradient(146deg,#0082FB,#00A3E0)",
  conversation: "linear-gradient(146deg,#00A3E0,#00B4A6)",
  book: "linear-gradient(132deg,#0082FB,#5E5AFF)",
};

function FirstSteps() {
  const project = useAppStore((s) => s.project);
  const chapters = useAppStore((s) => s.chapters);
  const narratorChosen = useAppStore((s) => s.narratorVoiceId !== "");
  const exported = useAppStore((s) => s.lastExport !== null);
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
  if (project && projectTypeOf(project) !== "book") return null;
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
      await appStore.getState().selectProject(project.id);
      appStore.getState().setTab(landingTabFor(type));
    });

  const remove = async (e: MouseEvent | KeyboardEvent) => {
    e.stopPropagation();
    e.preventDefault();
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

  return (
    <div
      className="qlm-card"
      role="button"
      tabIndex={0}
      onClick={() => void open()}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          void open();
        }
      }}
    >
      <div className="qlm-card-art" style={{ background: ART[type] }} />
      <div className="qlm-card-body">
        <div className="qlm-card-title">{project.title}</div>
        <div className="qlm-card-sub">
          {project.author || "Unknown"} · {type}
        </div>
      </div>
      <span
        className="qlm-card-delete"
        role="button"
        tabIndex={0}
        onClick={(e) => void remove(e)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") void remove(e);
          else e.stopPropagation();
        }}
      >
        Delete
      </span>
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

export function ProjectsScreen() {
  const projects = useAppStore((s) => s.projects);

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
        <Pill>{projects.length} in library</Pill>
      </div>
      {projects.length === 0 ? (
        <Panel>
          <Hint>
            No projects yet. Create a book, a podcast show, or a conversation about a book.
          </Hint>
        </Panel>
      ) : (
        <div className="qlm-card-grid">
          {projects.map((p) => (
            <ProjectCard key={p.id} project={p} />
          ))}
        </div>
      )}
      <LibraryPanel />
    </>
  );
}
