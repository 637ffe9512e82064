// The open project and the data the back end derives from its chapters.
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { IMPORTED_NOT_SPLIT, splitNote } from "../logic/manuscript";
import { looksLikeLink } from "../logic/presentation";
import type {
  AudioQcReport,
  Chapter,
  ComplianceItem,
  Project,
  RoyaltyParty,
  RoyaltyReport,
} from "../types";
import type { SliceCreator } from "./slice";

const EXAMPLE_ARTICLE = "https://example.com/essays/a-long-read";

export interface ProjectData {
  project: Project | null;
  chapters: Chapter[];
  reports: AudioQcReport[];
  compliance: ComplianceItem[];
  parties: RoyaltyParty[];
  statement: RoyaltyReport | null;
  selectedChapterIds: string[];
  /** What the last import or split of the open project did, for the Manuscript screen. */
  manuscriptNote: { projectId: string; text: string } | null;
}

export interface ProjectSlice extends ProjectData {
  toggleChapter: (id: string) => void;
  /** Opens a project by id (it becomes the one reopened at next start), or closes it with none. */
  selectProject: (id?: string | null) => Promise<void>;
  /** Re-reads the open project's chapters and the data derived from them. */
  reloadProjectData: () => Promise<void>;
  /** Re-reads the open project's chapters alone (a failure leaves them and a console line). */
  reloadChapters: () => Promise<void>;
  /** The transport's Refresh: the open project, its chapters and its work read again. */
  refreshProject: () => Promise<void>;
  /**
   * Imports a manuscript file into the open book as a user action: a book without
   * chapters is split right after, and the Manuscript screen shows the result.
   */
  importFile: (path: string) => Promise<void>;
  /** The same for the link to one web article; a good import closes the link form. */
  importLink: (link: string) => Promise<void>;
  /** Splits the open project's text into chapters and says how they were found. */
  splitProject: (projectId: string) => Promise<void>;
  /** The end of both imports: split when asked, say what happened, show the Manuscript screen. */
  afterImport: (projectId: string, split: boolean) => Promise<void>;
}

export const projectData: ProjectData = {
  project: null,
  chapters: [],
  reports: [],
  compliance: [],
  parties: [],
  statement: null,
  selectedChapterIds: [],
  manuscriptNote: null,
};

export const createProjectSlice: SliceCreator<ProjectSlice> = (set, get) => ({
  ...projectData,

  toggleChapter: (id) =>
    set((s) => ({
      selectedChapterIds: s.selectedChapterIds.includes(id)
        ? s.selectedChapterIds.filter((x) => x !== id)
        : [...s.selectedChapterIds, id],
    })),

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
        manuscriptNote: null,
      });
      return;
    }
    const project = await api.getProject(id);
    set((s) => ({
      project,
      selectedChapterIds: [],
      manuscriptNote: s.manuscriptNote?.projectId === id ? s.manuscriptNote : null,
    }));
    await get().reloadProjectData();
  },

  reloadProjectData: async () => {
    const project = get().project;
    if (!project) return;
    const id = project.id;
    // Each read but the chapters falls back on its own and leaves a line about it.
    const orElse =
      <T>(what: string, fallback: T) =>
      (e: unknown): T => {
        backgroundFailed(what, e);
        return fallback;
      };
    const [chapters, reports, compliance, parties, statement] = await Promise.all([
      api.listChapters(id),
      api.runAudioLab(id).catch(orElse("the audio lab", [] as AudioQcReport[])),
      api
        .getComplianceChecklist(id)
        .catch(orElse("the compliance checklist", [] as ComplianceItem[])),
      api.listRoyaltyParties(id).catch(orElse("the royalty parties", [] as RoyaltyParty[])),
      api.computeRoyalties(id).catch(orElse("the royalty statement", null)),
    ]);
    set({ chapters, reports, compliance, parties, statement });
  },

  reloadChapters: async () => {
    const id = get().project?.id;
    if (!id) return;
    try {
      const chapters = await api.listChapters(id);
      // Another project may have opened meanwhile.
      if (get().project?.id === id) set({ chapters });
    } catch (e) {
      backgroundFailed("the chapters", e);
    }
  },

  refreshProject: () =>
    get().runAction("Refreshing project", async () => {
      const open = get().project;
      if (!open) return;
      set({ project: await api.getProject(open.id) });
      await get().reloadProjectData();
      get().loadProjectWork(open.id, false);
    }),

  importFile: (path) =>
    get().runAction("Importing", async () => {
      const open = get().project;
      if (!open) throw new Error("Open or create a book first, then drop its manuscript here.");
      const hadNoChapters = get().chapters.length === 0;
      await api.importManuscript(open.id, path);
      await get().afterImport(open.id, hadNoChapters);
    }),

  importLink: (link) =>
    get().runAction("Importing link", async () => {
      const open = get().project;
      if (!open) throw new Error("Open or create a project first.");
      if (!looksLikeLink(link)) {
        throw new Error(`Paste the link to one article, like ${EXAMPLE_ARTICLE}.`);
      }
      const hadNoChapters = get().chapters.length === 0;
      await api.importWebArticle(open.id, link.trim());
      get().setLinkForm({ open: false, text: "" });
      await get().afterImport(open.id, hadNoChapters);
    }),

  // A book without chapters is split at once; one with chapters keeps them until the user
  // splits again, and is told so: the new text is not in the chapters yet.
  afterImport: async (projectId, split) => {
    const note = split ? splitNote(await api.splitChapters(projectId)) : IMPORTED_NOT_SPLIT;
    set({ manuscriptNote: { projectId, text: note } });
    await get().selectProject(projectId);
    get().setTab("manuscript");
  },

  splitProject: async (projectId) => {
    const split = await api.splitChapters(projectId);
    set({ manuscriptNote: { projectId, text: splitNote(split) } });
    await get().reloadProjectData();
  },
});
