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
import { ManuscriptScreen } from "./screens/ManuscriptScreen";
import { PlaceholderScreen } from "./screens/PlaceholderScreen";
import { ProjectsScreen } from "./screens/ProjectsScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
import { appStore, runAction, useAppStore } from "./store";
import { useFrameLoads } from "./useFrameLoads";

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

function ProjectsActions() {
  const openLibraryFolder = () => {
    const { project, models } = appStore.getState();
    const folder = project?.output_dir || (models?.models_dir ?? "").replace(/\/models$/, "") || "";
    return runAction("Opening library folder", () => api.openExportFolder(folder));
  };
  return (
    <>
      <Button variant="quiet" icon="folder" onClick={() => void openLibraryFolder()}>
        Open library folder
      </Button>
      <Button
        variant="primary"
        icon="plus"
        onClick={() => appStore.getState().openNewProjectDialog()}
      >
        New project
      </Button>
    </>
  );
}

function ShowStudioActions() {
  const episodes = useAppStore((s) => s.episodes);
  const selectedEpisode = useAppStore((s) => s.selectedEpisode);
  const busy = useAppStore((s) => s.busy);
  const target = selectedEpisode ?? episodes[0] ?? null;
  const generate = (episodeId: string) =>
    runAction("Generating episode audio", async () => {
      const store = appStore.getState();
      const open = store.project;
      if (!open) return;
      const updated = await api.generateEpisodeAudio(episodeId);
      store.setEpisodes(await api.listEpisodes(open.id));
      store.setSelectedEpisode(updated);
      await appStore.getState().reloadProjectData();
    });
  return (
    <Button
      variant="primary"
      icon="wave"
      disabled={!target || !!busy}
      onClick={() => target && void generate(target.id)}
    >
      {episodes.length === 0 ? "Write a script first" : "Generate episode audio"}
    </Button>
  );
}

function BookStudioActions() {
  const chapters = useAppStore((s) => s.chapters);
  const voices = useAppStore((s) => s.voices);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const busy = useAppStore((s) => s.busy);
  const toNarrate = chaptersToNarrate(chapters, narratorVoiceId);
  const revoiced = toNarrate.filter((c) => isRevoice(c, narratorVoiceId)).length;
  const voiceIds = new Set(toNarrate.map((c) => narrationVoiceOf(c, narratorVoiceId)));
  const onlyVoice = voiceIds.size === 1 ? [...voiceIds][0] : null;
  const voiceName = onlyVoice ? voices.find((v) => v.id === onlyVoice)?.name : undefined;
  return (
    <Button
      variant="primary"
      icon="wave"
      disabled={!!busy || toNarrate.length === 0}
      onClick={() =>
        void runAction("Generating all", async () => {
          for (const chapter of toNarrate) await api.generateChapter(chapter.id);
          await appStore.getState().reloadProjectData();
        })
      }
    >
      {generateAllLabel(chapters.length, toNarrate.length, revoiced, voiceName)}
    </Button>
  );
}

function LabActions() {
  const project = useAppStore((s) => s.project);
  const busy = useAppStore((s) => s.busy);
  if (!project) return null;
  const web = isWebSource(project);
  return (
    <Button
      variant="primary"
      icon="lab"
      disabled={!!busy}
      onClick={() =>
        void runAction("Mastering project", async () => {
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

function ExportActions() {
  const project = useAppStore((s) => s.project);
  const acxPolicy = useAppStore((s) => s.acks.acxPolicy);
  const busy = useAppStore((s) => s.busy);
  if (!project || isWebSource(project)) return null;
  return (
    <Button
      variant="primary"
      icon="export"
      disabled={!acxPolicy || !!busy}
      onClick={() => void appStore.getState().exportAllPacks()}
    >
      Export all packs
    </Button>
  );
}

/** The current screen's buttons in the header; each tab's set reads only what it shows. */
function HeaderActions() {
  const tab = useAppStore((s) => s.tab);
  const project = useAppStore((s) => s.project);
  switch (tab) {
    case "projects":
      return <ProjectsActions />;
    case "studio":
      if (!project) return null;
      return projectTypeOf(project) === "show" ? <ShowStudioActions /> : <BookStudioActions />;
    case "lab":
      return <LabActions />;
    case "export":
      return <ExportActions />;
    default:
      return null;
  }
}

function Screen(): ReactNode {
  const tab = useAppStore((s) => s.tab);
  const hasProject = useAppStore((s) => s.project !== null);
  switch (tab) {
    case "projects":
      return <ProjectsScreen />;
    case "settings":
      return <SettingsScreen />;
    case "manuscript":
      return hasProject ? <ManuscriptScreen /> : null;
    default:
      if (!hasProject && NEEDS_PROJECT.includes(tab)) return null;
      return <PlaceholderScreen title={tabTitles[tab].title} />;
  }
}

function SelectHint() {
  const tab = useAppStore((s) => s.tab);
  const hasProject = useAppStore((s) => s.project !== null);
  if (hasProject || tab === "projects" || tab === "settings" || tab === "voices") return null;
  return (
    <Panel title="Select a project">
      <Hint>Create or open a project from Projects to continue.</Hint>
    </Panel>
  );
}

function NewProjectHost() {
  const open = useAppStore((s) => s.newProject.open);
  return open ? <NewProjectDialog /> : null;
}

// Holds the frame's background reads. It comes last so that its effects run after
// those of the screens, as when they lived in the frame itself.
function FrameLoads() {
  useFrameLoads();
  return null;
}

/** The whole page. It reads nothing itself: every part subscribes to its own values. */
export function MainView() {
  return (
    <>
      <AppFrame actions={<HeaderActions />}>
        <div className="qlm-stack">
          <Screen />
          <SelectHint />
        </div>
      </AppFrame>
      <NewProjectHost />
      <PathPromptHost />
      <FrameLoads />
    </>
  );
}
