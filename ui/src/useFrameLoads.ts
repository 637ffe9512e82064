// The frame's background reads: the machine check on every tab change, the status
// poll, the start-up loads and the open project's loads. Background loads never
// show errors; user actions go through runAction and its banner. What they read
// lands in the app store; this hook only decides when to read.
import { useEffect, useMemo, useRef } from "react";
import { api, listenModelDownload, onFileDrop } from "./api";
import { backgroundFailed } from "./backgroundLoad";
import { chapterSignature, firstManuscriptPath } from "./logic/presentation";
import { singleFlight } from "./logic/singleFlight";
import { appStore, useAppStore } from "./store";

export const POLL_FIRST_MS = 3000;
export const POLL_WAKING_MS = 4000;
export const POLL_IDLE_MS = 30000;

export function useFrameLoads(): void {
  const tab = useAppStore((s) => s.tab);
  const projectId = useAppStore((s) => s.project?.id ?? null);
  const outputDir = useAppStore((s) => s.project?.output_dir ?? null);
  const busy = useAppStore((s) => s.busy);
  const signature = useAppStore((s) => chapterSignature(s.chapters));

  // The machine check is fresh on every tab change; a quick run of tab changes while
  // the back end is busy still holds only one request.
  const checkMachine = useMemo(
    () =>
      singleFlight(() =>
        api.machineCheck().then(
          (m) => appStore.getState().setMachine(m),
          (e) => {
            backgroundFailed("the machine check", e);
            appStore.getState().setMachine(null);
          },
        ),
      ),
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
      } catch (e) {
        backgroundFailed("the engine status", e); // the last status stays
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
        const { setSettings, setFeedMediaUrl, selectProject } = appStore.getState();
        setSettings(s);
        setFeedMediaUrl(s.feed_media_base_url ?? "");
        // A last project that no longer exists simply opens nothing.
        if (s.last_project_id) {
          selectProject(s.last_project_id).catch((e) => backgroundFailed("the last project", e));
        }
      },
      (e) => backgroundFailed("the settings", e),
    );
    api
      .llmStatus()
      .then(
        (llm) => appStore.getState().setLlm(llm),
        (e) => backgroundFailed("the writing model's status", e),
      )
      .finally(() =>
        api.getStudioLibrary().then(
          (library) => appStore.getState().setLibrary(library),
          (e) => backgroundFailed("the studio library", e),
        ),
      );

    let cancelled = false;
    const unsubscribers: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (un) => (cancelled ? un() : unsubscribers.push(un)),
        (e) => backgroundFailed("the event stream", e),
      );
    keep(listenModelDownload((p) => appStore.getState().setDownload(p.done ? null : p)));
    keep(
      onFileDrop((e) => {
        if (e.type !== "drop") return;
        const path = firstManuscriptPath(e.paths);
        if (path) void appStore.getState().importFile(path);
      }),
    );
    return () => {
      cancelled = true;
      unsubscribers.forEach((un) => un());
    };
  }, []);

  // Project loads: whenever the open project or its output folder changes.
  const lastProjectId = useRef<string | null>(null);
  useEffect(() => {
    const changed = lastProjectId.current !== projectId;
    lastProjectId.current = projectId;
    appStore.getState().loadProjectWork(projectId, changed);
  }, [projectId, outputDir]);

  // Faithfulness: read at the start and at the end of every action.
  useEffect(() => {
    appStore.getState().loadFaithfulness(projectId);
  }, [projectId, busy, signature]);
}
