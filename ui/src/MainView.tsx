import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { NOT_RESPONDING, api, listenWorkProgress } from "./api";
import { backgroundFailed } from "./backgroundLoad";
import { AppFrame } from "./AppFrame";
import { Button, Hint, Panel } from "./components/ui";
import {
  chaptersToNarrate,
  generateAllLabel,
  isRevoice,
  isWebSource,
  narrationVoiceOf,
} from "./logic/presentation";
import { narrateInPipeline } from "./logic/studio";
import { projectTypeOf, tabTitles, type TabId } from "./logic/tabs";
import { NewProjectDialog } from "./screens/NewProjectDialog";
import { PathPromptHost } from "./screens/PathPromptHost";
import { PlaceholderScreen } from "./screens/PlaceholderScreen";
import { appStore, runAction, useAppStore } from "./store";
import { useFrameLoads } from "./useFrameLoads";

/** A screen whose code is fetched the first time its tab is shown (or asked for earlier). */
interface LazyScreen {
  Screen: ComponentType;
  /**
   * Starts fetching the code now; the screen then shows without waiting when its tab opens.
   * Settles once the code is there (or could not be fetched).
   */
  preload: () => Promise<unknown>;
}

// Not React.lazy: a suspended first screen is revealed no sooner than 300 ms after its
// fallback (React throttles reveals), which would cost every start that much. This one
// draws nothing until its code is there and then draws the screen at once.
export function lazyScreen<M>(
  load: () => Promise<M>,
  pick: (module: M) => ComponentType,
): LazyScreen {
  let loaded: ComponentType | null = null;
  let loading: Promise<unknown> | null = null;
  const fetchCode = () =>
    (loading ??= load().then(
      (module) => (loaded = pick(module)),
      (e) => {
        loading = null; // the next showing tries again
        backgroundFailed("a screen's code", e);
        appStore.getState().setError(NOT_RESPONDING);
      },
    ));
  function Screen() {
    const [, arrived] = useState(0);
    const Loaded = loaded;
    const drawnEmpty = !Loaded;
    useEffect(() => {
      // Judged by what this render drew, not by what has come since: code that lands
      // between the render and this effect (a preload started before the first frame)
      // would otherwise leave the screen empty for good.
      if (!drawnEmpty) return;
      let shown = true;
      void fetchCode().then(() => {
        if (shown) arrived((n) => n + 1);
      });
      return () => {
        shown = false;
      };
    }, [drawnEmpty]);
    return Loaded ? <Loaded /> : null;
  }
  return { Screen, preload: fetchCode };
}

// Each screen is a chunk of its own, so the first screen never waits for the code of the
// others. A new screen is one line here; a tab without one shows the placeholder.
const SCREENS: Partial<Record<TabId, LazyScreen>> = {
  projects: lazyScreen(
    () => import("./screens/ProjectsScreen"),
    (m) => m.ProjectsScreen,
  ),
  settings: lazyScreen(
    () => import("./screens/SettingsScreen"),
    (m) => m.SettingsScreen,
  ),
  manuscript: lazyScreen(
    () => import("./screens/ManuscriptScreen"),
    (m) => m.ManuscriptScreen,
  ),
  lab: lazyScreen(
    () => import("./screens/AudioLabScreen"),
    (m) => m.AudioLabScreen,
  ),
  compliance: lazyScreen(
    () => import("./screens/ComplianceScreen"),
    (m) => m.ComplianceScreen,
  ),
  disclosure: lazyScreen(
    () => import("./screens/ComplianceScreen"),
    (m) => m.DisclosureScreen,
  ),
  royalties: lazyScreen(
    () => import("./screens/RoyaltiesScreen"),
    (m) => m.RoyaltiesScreen,
  ),
  export: lazyScreen(
    () => import("./screens/ExportScreen"),
    (m) => m.ExportScreen,
  ),
  feed: lazyScreen(
    () => import("./screens/FeedScreen"),
    (m) => m.FeedScreen,
  ),
  voices: lazyScreen(
    () => import("./screens/VoicesScreen"),
    (m) => m.VoicesScreen,
  ),
  studio: lazyScreen(
    () => import("./screens/StudioScreen"),
    (m) => m.StudioScreen,
  ),
  episodes: lazyScreen(
    () => import("./screens/EpisodesScreen"),
    (m) => m.EpisodesScreen,
  ),
  conversation: lazyScreen(
    () => import("./screens/ConversationScreen"),
    (m) => m.ConversationScreen,
  ),
};

/**
 * Starts fetching a tab's screen before it is shown (main.tsx: the first tab's, at once).
 * Settles once its code is there or could not be fetched.
 */
export function preloadScreen(tab: TabId): Promise<unknown> {
  return SCREENS[tab]?.preload() ?? Promise.resolve();
}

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
    return runAction("Opening library folder", () =>
      appStore.getState().openPlace(folder, { lead: "The library folder is" }),
    );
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
      store.setEpisodeAudioMade(updated.id);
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

/**
 * Narrates the chapters as a pipeline (`narrateInPipeline`): a chapter's speech starts once
 * the one before reports its check, with the count done and the time left on the Studio.
 */
async function narrateBook(ids: string[]) {
  const store = appStore.getState();
  const stops: (() => void)[] = [];
  const checking = (id: string) =>
    new Promise<void>((resolve) => {
      void listenWorkProgress((p) => {
        if (p.id === id && p.stage === "checking") resolve();
      }).then((stop) => stops.push(stop));
    });
  const finished = (id: string) => {
    store.clearWork(id);
    const n = appStore.getState().bookNarration;
    if (n) store.setBookNarration({ ...n, done: n.done + 1, lastDoneAt: Date.now() });
  };
  const now = Date.now();
  store.setBookNarration({ total: ids.length, done: 0, startedAt: now, lastDoneAt: now });
  try {
    await narrateInPipeline(ids, (id) => api.generateChapter(id), checking, finished);
  } finally {
    stops.forEach((stop) => stop());
    ids.forEach((id) => store.clearWork(id));
    store.setBookNarration(null);
  }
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
          await narrateBook(toNarrate.map((c) => c.id));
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
  // A show has no chapters to master: its episodes are mastered when their audio is made,
  // so the lab measures them again.
  if (projectTypeOf(project) === "show")
    return (
      <Button
        variant="primary"
        icon="lab"
        disabled={!!busy}
        onClick={() =>
          void runAction("Measuring episodes", () => appStore.getState().reloadProjectData())
        }
      >
        Measure episodes
      </Button>
    );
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
  if (!hasProject && NEEDS_PROJECT.includes(tab)) return null;
  const entry = SCREENS[tab];
  if (!entry) return <PlaceholderScreen title={tabTitles[tab].title} />;
  return <entry.Screen key={tab} />;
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
