import { create } from "zustand";
import { api } from "./api";
import type {
  AudioQcReport,
  Chapter,
  ComplianceItem,
  ModelStatus,
  Project,
  RoyaltyParty,
  RoyaltyReport,
  Voice,
} from "./types";

export interface AppState {
  projects: Project[];
  project: Project | null;
  chapters: Chapter[];
  voices: Voice[];
  reports: AudioQcReport[];
  compliance: ComplianceItem[];
  parties: RoyaltyParty[];
  statement: RoyaltyReport | null;
  models: ModelStatus | null;
  busy: string | null;
  error: string | null;
  selectedChapterIds: string[];

  setBusy: (label: string | null) => void;
  setError: (text: string | null) => void;
  setModels: (models: ModelStatus | null) => void;
  toggleChapter: (id: string) => void;
  /** Re-reads projects, voices and model status; all three land together or not at all. */
  refreshProjects: () => Promise<void>;
  /** Opens a project by id (it becomes the one reopened at next start), or closes it with none. */
  selectProject: (id?: string | null) => Promise<void>;
  /** Re-reads the open project's chapters and the data derived from them. */
  reloadProjectData: () => Promise<void>;
}

export const initialData = {
  projects: [] as Project[],
  project: null as Project | null,
  chapters: [] as Chapter[],
  voices: [] as Voice[],
  reports: [] as AudioQcReport[],
  compliance: [] as ComplianceItem[],
  parties: [] as RoyaltyParty[],
  statement: null as RoyaltyReport | null,
  models: null as ModelStatus | null,
  busy: null as string | null,
  error: null as string | null,
  selectedChapterIds: [] as string[],
};

export const appStore = create<AppState>((set, get) => ({
  ...initialData,

  setBusy: (busy) => set({ busy }),
  setError: (error) => set({ error }),
  setModels: (models) => set({ models }),

  toggleChapter: (id) =>
    set((s) => ({
      selectedChapterIds: s.selectedChapterIds.includes(id)
        ? s.selectedChapterIds.filter((x) => x !== id)
        : [...s.selectedChapterIds, id],
    })),

  refreshProjects: async () => {
    const projects = await api.listProjects();
    const voices = await api.listVoices();
    const models = await api.modelStatus();
    set({ projects, voices, models });
  },

  selectProject: async (id) => {
    if (!id) {
      set({
        project: null,
        chapters: [],
        reports: [],
        compliance: [],
        parties: [],
        selectedChapterIds: [],
        statement: null,
      });
      return;
    }
    const project = await api.getProject(id);
    set({ project, selectedChapterIds: [] });
    await get().reloadProjectData();
  },

  reloadProjectData: async () => {
    const project = get().project;
    if (!project) return;
    const id = project.id;
    const [chapters, reports, compliance, parties, statement] = await Promise.all([
      api.listChapters(id),
      api.runAudioLab(id).catch(() => [] as AudioQcReport[]),
      api.getComplianceChecklist(id).catch(() => [] as ComplianceItem[]),
      api.listRoyaltyParties(id).catch(() => [] as RoyaltyParty[]),
      api.computeRoyalties(id).catch(() => null),
    ]);
    set({ chapters, reports, compliance, parties, statement });
  },
}));

/**
 * Runs one user action under a busy label. Its failure lands in the one error
 * banner as String(failure): the back end's text verbatim, or "Error: …" for
 * the page's own refusals. Busy is cleared however it ends.
 */
export async function runAction(label: string, action: () => Promise<unknown>): Promise<void> {
  const { setBusy, setError } = appStore.getState();
  setBusy(label);
  setError(null);
  try {
    await action();
  } catch (failure) {
    appStore.getState().setError(String(failure));
  } finally {
    appStore.getState().setBusy(null);
  }
}
