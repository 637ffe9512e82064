// MainView's state, its start-up loads, the status poll and the actions that
// several screens share. Background loads never show errors; user actions go
// through runAction and its banner.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { api, listenModelDownload, onFileDrop } from "./api";
import { appStore, runAction } from "./store";
import { chapterSignature, firstManuscriptPath, looksLikeLink } from "./logic/presentation";
import { singleFlight } from "./logic/singleFlight";
import { rememberProjectType, tabAfterCreate, type TabId } from "./logic/tabs";
import type {
  AppSettings,
  CastAssignment,
  ConversationScript,
  Episode,
  ExportResult,
  FaithfulnessReport,
  LlmStatus,
  MachineCheck,
  ModelDownloadPayload,
  StudioLibrary,
} from "./types";
import type { ExportAcks, NewProjectForm, RoyaltyForm, View } from "./view";

export const POLL_FIRST_MS = 3000;
export const POLL_WAKING_MS = 4000;
export const POLL_IDLE_MS = 30000;

const EXAMPLE_ARTICLE = "https://example.com/essays/a-long-read";

function narratorOf(cast: CastAssignment[]): string {
  return cast.find((row) => row.speaker === "Narrator")?.voice_id ?? "";
}

export function useMainView(): View {
  const project = appStore((s) => s.project);
  const busy = appStore((s) => s.busy);
  const chapters = appStore((s) => s.chapters);

  const [tab, setTab] = useState<TabId>("projects");
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [feedMediaUrl, setFeedMediaUrl] = useState("");
  const [machine, setMachine] = useState<MachineCheck | null>(null);
  const [llm, setLlm] = useState<LlmStatus | null>(null);
  const [library, setLibrary] = useState<StudioLibrary | null>(null);
  const [download, setDownload] = useState<ModelDownloadPayload | null>(null);
  const [faithfulness, setFaithfulness] = useState<FaithfulnessReport | null>(null);
  const [lastExport, setLastExport] = useState<ExportResult | null>(null);
  const [episodes, setEpisodes] = useState<Episode[]>([]);
  const [selectedEpisode, setSelectedEpisode] = useState<Episode | null>(null);
  const [episodeEditorOpen, setEpisodeEditorOpen] = useState(false);
  const [conversation, setConversation] = useState<ConversationScript | null>(null);
  const [cast, setCast] = useState<CastAssignment[]>([]);
  const [narratorVoiceId, setNarratorVoiceId] = useState("");
  const [saveNarratorToStudio, setSaveNarratorToStudio] = useState(true);
  const [newProject, setNewProject] = useState<NewProjectForm>({
    open: false,
    title: "",
    author: "",
    type: "book",
  });
  const [linkForm, setLinkForm] = useState({ open: false, text: "" });
  const [acks, setAcks] = useState<ExportAcks>({
    acxPolicy: false,
    qcFailures: false,
    partialBook: false,
  });
  const [royaltyForm, setRoyaltyForm] = useState<RoyaltyForm>({
    name: "",
    contract_type: "PFH",
    split_percent: 0,
    pfh_rate: 250,
  });
  const [feedExport, setFeedExport] = useState<unknown>(null);
  const [techShown, setTechShown] = useState(false);

  const reloadLibrary = useCallback(() => {
    api.getStudioLibrary().then(setLibrary, () => {});
  }, []);

  // The machine check is fresh on every tab change; a quick run of tab changes while
  // the back end is busy still holds only one request.
  const checkMachine = useMemo(
    () => singleFlight(() => api.machineCheck().then(setMachine, () => setMachine(null))),
    [],
  );
  useEffect(() => {
    checkMachine();
  }, [tab, checkMachine]);

  // Status poll: fast while an installed engine is still waking, slow otherwise.
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout>;
    const run = async () => {
      const m = appStore.getState().models;
      const waking = !!m?.neural_engine_installed && !m?.supports_cloning;
      try {
        const next = await (waking ? api.wakeVoiceEngine() : api.modelStatus());
        if (!stopped) appStore.getState().setModels(next);
      } catch {
        /* keep the last status */
      }
      if (!stopped) timer = setTimeout(run, waking ? POLL_WAKING_MS : POLL_IDLE_MS);
    };
    timer = setTimeout(run, POLL_FIRST_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, []);

  // Start-up, after the machine check and the poll above: the order the calls
  // start in matters more than when they answer.
  useEffect(() => {
    const store = appStore.getState();
    store.refreshProjects().catch((e) => appStore.getState().setError(String(e)));
    api.getSettings().then(
      (s) => {
        setSettings(s);
        setFeedMediaUrl(s.feed_media_base_url ?? "");
        // A last project that no longer exists simply opens nothing.
        if (s.last_project_id) appStore.getState().selectProject(s.last_project_id).catch(() => {});
      },
      () => {},
    );
    api
      .llmStatus()
      .then(setLlm, () => {})
      .finally(() => api.getStudioLibrary().then(setLibrary, () => {}));

    let cancelled = false;
    const unsubscribers: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then((un) => (cancelled ? un() : unsubscribers.push(un)), () => {});
    keep(listenModelDownload((p) => setDownload(p.done ? null : p)));
    keep(
      onFileDrop((e) => {
        if (e.type !== "drop") return;
        const path = firstManuscriptPath(e.paths);
        if (path) void importFileRef.current(path);
      }),
    );
    return () => {
      cancelled = true;
      unsubscribers.forEach((un) => un());
    };
  }, []);

  // Project loads: whenever the open project or its output folder changes.
  const projectId = project?.id ?? null;
  const outputDir = project?.output_dir ?? null;
  const lastProjectId = useRef<string | null>(null);
  useEffect(() => {
    const changed = lastProjectId.current !== projectId;
    lastProjectId.current = projectId;
    if (!projectId) {
      setEpisodes([]);
      setSelectedEpisode(null);
      setConversation(null);
      setLastExport(null);
      return;
    }
    if (changed) {
      setSelectedEpisode(null);
      setFeedExport(null);
    }
    api.lastPackExport(projectId).then(setLastExport, () => setLastExport(null));
    api.listEpisodes(projectId).then(setEpisodes, () => setEpisodes([]));
    api.getConversationScript(projectId).then(setConversation, () => setConversation(null));
    api.listCast(projectId).then(
      (rows) => {
        setCast(rows);
        setNarratorVoiceId(narratorOf(rows));
      },
      () => {
        setCast([]);
        setNarratorVoiceId("");
      },
    );
  }, [projectId, outputDir]);

  // Faithfulness: read at the start and at the end of every action.
  const signature = chapterSignature(chapters);
  useEffect(() => {
    if (!projectId) {
      setFaithfulness(null);
      return;
    }
    api.getFaithfulnessReport(projectId).then(setFaithfulness, () => setFaithfulness(null));
  }, [projectId, busy, signature]);

  const navigate = useCallback((next: TabId) => {
    setEpisodeEditorOpen(false);
    setTab(next);
  }, []);

  const importFile = useCallback(
    (path: string) =>
      runAction("Importing", async () => {
        const open = appStore.getState().project;
        if (!open) throw new Error("Open or create a book first, then drop its manuscript here.");
        const hadNoChapters = appStore.getState().chapters.length === 0;
        await api.importManuscript(open.id, path);
        if (hadNoChapters) await api.splitChapters(open.id);
        await appStore.getState().selectProject(open.id);
        setTab("manuscript");
      }),
    [],
  );
  const importFileRef = useRef(importFile);
  importFileRef.current = importFile;

  const importLink = useCallback(
    (link: string) =>
      runAction("Importing link", async () => {
        const open = appStore.getState().project;
        if (!open) throw new Error("Open or create a project first.");
        if (!looksLikeLink(link)) {
          throw new Error(`Paste the link to one article, like ${EXAMPLE_ARTICLE}.`);
        }
        const hadNoChapters = appStore.getState().chapters.length === 0;
        await api.importWebArticle(open.id, link.trim());
        if (hadNoChapters) await api.splitChapters(open.id);
        await appStore.getState().selectProject(open.id);
        setLinkForm({ open: false, text: "" });
        setTab("manuscript");
      }),
    [],
  );

  const saveNarratorRef = useRef(saveNarratorToStudio);
  saveNarratorRef.current = saveNarratorToStudio;
  const castNarrator = useCallback(
    (voiceId: string) =>
      runAction("Casting narrator", async () => {
        const open = appStore.getState().project;
        if (!voiceId || !open) return;
        await api.setCastAssignment(open.id, "Narrator", voiceId, saveNarratorRef.current);
        setNarratorVoiceId(voiceId);
        setCast(await api.listCast(open.id));
      }),
    [],
  );

  const acksRef = useRef(acks);
  acksRef.current = acks;
  const exportAllPacks = useCallback(
    () =>
      runAction("Exporting packs", async () => {
        const open = appStore.getState().project;
        if (!open) return;
        const a = acksRef.current;
        const result = await api.exportPacks(open.id, a.acxPolicy, a.qcFailures, a.partialBook);
        setLastExport(result);
        const shown = result.wide_zip || `${result.export_dir}/wide-distribution.zip`;
        try {
          await api.openExportFolder(shown, true);
        } catch {
          await api.openExportFolder(result.export_dir, false);
        }
        await appStore.getState().selectProject(open.id);
      }),
    [],
  );

  const openNewProjectDialog = useCallback(() => {
    reloadLibrary();
    setNewProject((f) => ({ ...f, open: true }));
  }, [reloadLibrary]);

  const newProjectRef = useRef(newProject);
  newProjectRef.current = newProject;
  const createProject = useCallback(
    () =>
      runAction("Creating project", async () => {
        const form = newProjectRef.current;
        const created = await api.createProject(form.title || "Untitled", form.author, form.type, null);
        rememberProjectType(created.id, form.type);
        await appStore.getState().refreshProjects();
        await appStore.getState().selectProject(created.id);
        setNewProject((f) => ({ ...f, open: false, title: "", author: "" }));
        reloadLibrary();
        setTab(tabAfterCreate(form.type));
      }),
    [reloadLibrary],
  );

  const reloadCast = useCallback(async () => {
    const open = appStore.getState().project;
    if (!open) return;
    try {
      setCast(await api.listCast(open.id));
    } catch {
      /* keep the old cast */
    }
  }, []);

  return {
    tab,
    settings,
    feedMediaUrl,
    machine,
    llm,
    library,
    download,
    faithfulness,
    lastExport,
    episodes,
    selectedEpisode,
    episodeEditorOpen,
    conversation,
    cast,
    narratorVoiceId,
    saveNarratorToStudio,
    newProject,
    linkForm,
    acks,
    royaltyForm,
    feedExport,
    techShown,
    navigate,
    setTab,
    setSettings,
    setFeedMediaUrl,
    setLlm,
    setLibrary,
    reloadLibrary,
    setLastExport,
    setEpisodes,
    setSelectedEpisode,
    setEpisodeEditorOpen,
    setConversation,
    setCast,
    setNarratorVoiceId,
    setSaveNarratorToStudio,
    setNewProject,
    setLinkForm,
    setAcks,
    setRoyaltyForm,
    setFeedExport,
    setTechShown,
    importFile,
    importLink,
    castNarrator,
    exportAllPacks,
    openNewProjectDialog,
    createProject,
    reloadCast,
  };
}
