// What the back end reports about its engines and this machine.
import type { MachineCheck, ModelDownloadPayload, ModelStatus } from "../types";
import { failureWithLog } from "../logic/activity";
import type { SliceCreator } from "./slice";

export interface EngineData {
  models: ModelStatus | null;
  machine: MachineCheck | null;
  /** The model download in progress, or null when none runs. */
  download: ModelDownloadPayload | null;
}

export interface EngineSlice extends EngineData {
  setModels: (models: ModelStatus | null) => void;
  setMachine: (machine: MachineCheck | null) => void;
  setDownload: (download: ModelDownloadPayload | null) => void;
  /**
   * Runs an install or download under a busy label. Its answer is a sentence
   * about the outcome, and it stays in the banner after the status is re-read.
   * With `logFile`, a failure reads as its first sentence and where the full
   * text is (the installer writes every step's output there).
   */
  runSetup: (label: string, work: () => Promise<string>, logFile?: string) => Promise<void>;
}

export const engineData: EngineData = { models: null, machine: null, download: null };

export const createEngineSlice: SliceCreator<EngineSlice> = (set, get) => ({
  ...engineData,
  setModels: (models) => set({ models }),
  setMachine: (machine) => set({ machine }),
  setDownload: (download) => set({ download }),
  runSetup: (label, work, logFile) =>
    get().runAction(
      label,
      async () => {
        const sentence = await work();
        await get().refreshProjects();
        get().setError(sentence);
      },
      logFile ? { onError: (text) => get().setError(failureWithLog(text, logFile)) } : undefined,
    ),
});
