// What the back end reports about its engines and this machine.
import type { MachineCheck, ModelDownloadPayload, ModelStatus, WorkProgress } from "../types";
import { beginsStage, type BookNarration } from "../logic/studio";
import { failureWithLog } from "../logic/activity";
import type { SliceCreator } from "./slice";

export interface EngineData {
  models: ModelStatus | null;
  machine: MachineCheck | null;
  /** The model download in progress, or null when none runs. */
  download: ModelDownloadPayload | null;
  /** The last stage each chapter's (or project's) narration, mastering or check reported, by id. */
  work: Record<string, WorkProgress>;
  /** The book-wide narration under way, or null. */
  bookNarration: BookNarration | null;
}

export interface EngineSlice extends EngineData {
  setModels: (models: ModelStatus | null) => void;
  setMachine: (machine: MachineCheck | null) => void;
  setDownload: (download: ModelDownloadPayload | null) => void;
  /** Keeps a progress report; one that begins a stage has the chapters read again. */
  setWork: (progress: WorkProgress) => void;
  /** Forgets an id's progress once the page's action on it has ended. */
  clearWork: (id: string) => void;
  setBookNarration: (narration: BookNarration | null) => void;
  /**
   * Runs an install or download under a busy label. Its answer is a sentence
   * about the outcome, and it stays in the banner after the status is re-read.
   * With `logFile`, a failure reads as its first sentence and where the full
   * text is (the installer writes every step's output there).
   */
  runSetup: (label: string, work: () => Promise<string>, logFile?: string) => Promise<void>;
}

export const engineData: EngineData = {
  models: null,
  machine: null,
  download: null,
  work: {},
  bookNarration: null,
};

export const createEngineSlice: SliceCreator<EngineSlice> = (set, get) => ({
  ...engineData,
  setModels: (models) => set({ models }),
  setMachine: (machine) => set({ machine }),
  setDownload: (download) => set({ download }),
  setWork: (progress) => {
    const begins = beginsStage(get().work[progress.id], progress);
    set((s) => ({ work: { ...s.work, [progress.id]: progress } }));
    if (begins) void get().reloadChapters();
  },
  clearWork: (id) =>
    set((s) => {
      return { work: Object.fromEntries(Object.entries(s.work).filter(([key]) => key !== id)) };
    }),
  setBookNarration: (bookNarration) => set({ bookNarration }),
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
