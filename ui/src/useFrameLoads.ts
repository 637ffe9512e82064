// The frame's background reads: the machine check on every tab change, the status
// poll, the start-up loads and the open project's loads. Background loads never
// show errors; user actions go through runAction and its banner. What they read
// lands in the app store; this hook only decides when to read.
import { useEffect, useMemo, useRef } from "react";
import { api, listenModelDownload, listenWorkProgress, onFileDrop } from "./api";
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

  // Start-up: the reads (already under way when main.tsx asked first), then the event
  // stream and file drops for as long as the frame is shown.
  useEffect(() => {
    appStore.getState().startUp();

    let cancelled = false;
    const unsubscribers: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (un) => (cancelled ? un() : unsubscribers.push(un)),
        (e) => backgroundFailed("the event stream", e),
      );
    keep(listenModelDownload((p) => appStore.getState().setDownload(p.done ? null : p)));
    keep(listenWorkProgress((p) => appStore.getState().setWork(p)));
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
