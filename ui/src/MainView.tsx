import type { ReactNode } from "react";
import { api } from "./api";
import { AppFrame } from "./AppFrame";
import { Button, Hint, Panel } from "./components/ui";
import {
  chaptersToNarrate,
  generateAllLabel,
  isRevoice,
  isWebSource,
  narrationVoiceOf,
} from "./logic/presentation";
import { projectTypeOf, tabTitles, type TabId } from "./logic/tabs";
import { NewProjectDialog } from "./screens/NewProjectDialog";
import { PathPromptHost } from "./screens/PathPromptHost";
import { PlaceholderScreen } from "./screens/PlaceholderScreen";
import { ProjectsScreen } from "./screens/ProjectsScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { appStore, runAction } from "./store";
import { useMainView } from "./useMainView";
import { ViewContext, type View } from "./view";

// Tabs whose screens stay empty until a project is open.
const NEEDS_PROJECT: TabId[] = [
  "manuscript",
  "episodes",
  "studio",
  "conversation",
  "lab",
  "royalties",
  "export",
  "feed",
];

function HeaderActions({ view }: { view: View }) {
  const project = appStore((s) => s.project);
  const chapters = appStore((s) => s.chapters);
  const voices = appStore((s) => s.voices);
  const models = appStore((s) => s.models);
  const busy = appStore((s) => s.busy);
  const type = project ? projectTypeOf(project) : "book";

  switch (view.tab) {
    case "projects": {
      const libraryFolder = () =>
        project?.output_dir || (models?.models_dir ?? "").replace(/\/models$/, "") || "";
      return (
        <>
          <Button
            variant="quiet"
            icon="folder"
            onClick={() =>
              runAction("Opening library folder", () => api.openExportFolder(libraryFolder()))
            }
          >
            Open library folder
          </Button>
          <Button variant="primary" icon="plus" onClick={view.openNewProjectDialog}>
            New project
          </Button>
        </>
      );
    }
    case "studio": {
      if (!project) return null;
      if (type === "show") {
        const target = view.selectedEpisode ?? view.episodes[0] ?? null;
        return (
          <Button
            variant="primary"
            icon="wave"
            disabled={!target || !!busy}
            onClick={() =>
              target &&
              runAction("Generating episode audio", async () => {
                const updated = await api.generateEpisodeAudio(target.id);
                view.setEpisodes(await api.listEpisodes(project.id));
                view.setSelectedEpisode(updated);
                await appStore.getState().reloadProjectData();
              })
            }
          >
            {view.episodes.length === 0 ? "Write a script first" : "Generate episode audio"}
          </Button>
        );
      }
      const toNarrate = chaptersToNarrate(chapters, view.narratorVoiceId);
      const revoiced = toNarrate.filter((c) => isRevoice(c, view.narratorVoiceId)).length;
      const voiceIds = new Set(toNarrate.map((c) => narrationVoiceOf(c, view.narratorVoiceId)));
      const onlyVoice = voiceIds.size === 1 ? [...voiceIds][0] : null;
      const voiceName = onlyVoice ? voices.find((v) => v.id === onlyVoice)?.name : undefined;
      return (
        <Button
          variant="primary"
          icon="wave"
          disabled={!!busy || toNarrate.length === 0}
          onClick={() =>
            runAction("Generating all", async () => {
              for (const chapter of toNarrate) await api.generateChapter(chapter.id);
              await appStore.getState().reloadProjectData();
            })
          }
        >
          {generateAllLabel(chapters.length, toNarrate.length, revoiced, voiceName)}
        </Button>
      );
    }
    case "lab": {
      if (!project) return null;
      const web = isWebSource(project);
      return (
        <Button
          variant="primary"
          icon="lab"
          disabled={!!busy}
          onClick={() =>
            runAction("Mastering project", async () => {
              await api.masterProject(project.id);
              if (!web) await api.createRetailSample(project.id);
              await appStore.getState().reloadProjectData();
            })
          }
        >
          {web ? "Master all" : "Master all + sample"}
        </Button>
      );
    }
    case "export": {
      if (!project || isWebSource(project)) return null;
      return (
        <Button
          variant="primary"
          icon="export"
          disabled={!view.acks.acxPolicy || !!busy}
          onClick={() => void view.exportAllPacks()}
        >
          Export all packs
        </Button>
      );
    }
    default:
      return null;
  }
}

function Screen({ view }: { view: View }): ReactNode {
  const project = appStore((s) => s.project);
  switch (view.tab) {
    case "projects":
      return <ProjectsScreen />;
    case "settings":
      return <SettingsScreen />;
    default:
      if (!project && NEEDS_PROJECT.includes(view.tab)) return null;
      return <PlaceholderScreen title={tabTitles[view.tab].title} />;
  }
}

export function MainView() {
  const view = useMainView();
  const project = appStore((s) => s.project);
  const chapters = appStore((s) => s.chapters);
  const models = appStore((s) => s.models);
  const busy = appStore((s) => s.busy);
  const error = appStore((s) => s.error);
  const type = project ? projectTypeOf(project) : "book";
  const showSelectHint =
    !project && view.tab !== "projects" && view.tab !== "settings" && view.tab !== "voices";

  return (
    <ViewContext.Provider value={view}>
      <AppFrame
        tab={view.tab}
        projectType={type}
        project={project}
        chapters={chapters}
        models={models}
        busy={busy}
        error={error}
        onDismissError={() => appStore.getState().setError(null)}
        onNavigate={view.navigate}
        actions={<HeaderActions view={view} />}
      >
        <div className="qlm-stack">
          <Screen view={view} />
          {showSelectHint && (
            <Panel title="Select a project">
              <Hint>Create or open a project from Projects to continue.</Hint>
            </Panel>
          )}
        </div>
      </AppFrame>
      {view.newProject.open && <NewProjectDialog />}
      <PathPromptHost />
    </ViewContext.Provider>
  );
}
