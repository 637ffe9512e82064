// The open project and the data the back end derives from its chapters.
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { IMPORTED_NOT_SPLIT, splitNote, withChapterEdit } from "../logic/manuscript";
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

// An import splits a book only when it has no chapters, which is not known before they
// are read.
export const STILL_OPENING =
  "This book is still opening. Import again once its chapters are shown.";

/** The ticked chapter ids that are still among the chapters, in tick order. */
function existingSelection(selected: string[], chapters: Chapter[]): string[] {
  const ids = new Set(chapters.map((c) => c.id));
  const kept = selected.filter((id) => ids.has(id));
  return kept.length === selected.length ? selected : kept;
}

const withId = (ids: string[], id: string) => (ids.includes(id) ? ids : [...ids, id]);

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
  /** The project whose chapters `chapters` holds, once they have been read; null before. */
  loadedProjectId: string | null;
  /** The project being opened by selectProject, until its chapters are read (or fail). */
  openingProjectId: string | null;
  /** Chapters typed into whose edit is not written yet. */
  unsavedChapterIds: string[];
}

export interface ProjectSlice extends ProjectData {
  toggleChapter: (id: string) => void;
  /**
   * Opens a project by id (it becomes the one reopened at next start), or closes it with
   * none. Another project's data is dropped at once, so nothing of the last one shows
   * while this one's is read.
   */
  selectProject: (id?: string | null) => Promise<void>;
  /**
   * Re-reads the open project's chapters and the data derived from them. The ticks keep
   * only chapters that still exist; an answer for a project no longer open is dropped.
   */
  reloadProjectData: () => Promise<void>;
  /** Re-reads the open project's royalty parties and statement, and nothing else. */
  reloadRoyalties: () => Promise<void>;
  /** Puts an edit of a chapter's title or text in the store; saveChapter writes it. */
  editChapter: (id: string, patch: Partial<Pick<Chapter, "title" | "text_content">>) => void;
  /**
   * Writes the chapter as the store holds it; nothing else is re-read, and the spoken
   * header the back end stored (a renamed chapter's follows its title) replaces the held
   * one. A failure shows in the banner and leaves the edit to be written again.
   * `leaving`: the page is going, so the request must outlive it.
   */
  saveChapter: (id: string, leaving?: boolean) => Promise<void>;
  /** Writes every chapter edit not written yet, as the page goes (hidden or unloaded). */
  saveUnsavedChapters: () => void;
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
  loadedProjectId: null,
  openingProjectId: null,
  unsavedChapterIds: [],
};

// What was read for one project: dropped when another one opens.
const noProjectData = {
  chapters: [],
  reports: [],
  compliance: [],
  parties: [],
  statement: null,
  selectedChapterIds: [],
  loadedProjectId: null,
  unsavedChapterIds: [],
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
      set({ project: null, ...noProjectData, manuscriptNote: null, openingProjectId: null });
      return;
    }
    set({ openingProjectId: id });
    try {
      const project = await api.getProject(id);
      set((s) => ({
        project,
        ...(s.project?.id === id ? { selectedChapterIds: [] } : noProjectData),
        manuscriptNote: s.manuscriptNote?.projectId === id ? s.manuscriptNote : null,
      }));
      await get().reloadProjectData();
    } finally {
      if (get().openingProjectId === id) set({ openingProjectId: null });
    }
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
    if (get().project?.id !== id) return;
    set((s) => ({
      chapters,
      reports,
      compliance,
      parties,
      statement,
      loadedProjectId: id,
      selectedChapterIds: existingSelection(s.selectedChapterIds, chapters),
    }));
  },

  reloadRoyalties: async () => {
    const id = get().project?.id;
    if (!id) return;
    const [parties, statement] = await Promise.all([
      api.listRoyaltyParties(id),
      api.computeRoyalties(id).catch((e: unknown) => {
        backgroundFailed("the royalty statement", e);
        return null;
      }),
    ]);
    if (get().project?.id === id) set({ parties, statement });
  },

  editChapter: (id, patch) =>
    set((s) => ({
      chapters: withChapterEdit(s.chapters, id, patch),
      unsavedChapterIds: withId(s.unsavedChapterIds, id),
    })),

  saveChapter: async (id, leaving = false) => {
    const chapter = get().chapters.find((c) => c.id === id);
    set((s) => ({ unsavedChapterIds: s.unsavedChapterIds.filter((x) => x !== id) }));
    if (!chapter) return;
    try {
      const stored = await api.updateChapter(chapter, { keepalive: leaving });
      set((s) => ({
        chapters: s.chapters.map((c) =>
          c.id === id ? { ...c, spoken_header: stored.spoken_header } : c,
        ),
      }));
    } catch (e) {
      set((s) => ({ unsavedChapterIds: withId(s.unsavedChapterIds, id) }));
      get().setError(String(e));
    }
  },

  saveUnsavedChapters: () => {
    for (const id of get().unsavedChapterIds) void get().saveChapter(id, true);
  },

  reloadChapters: async () => {
    const id = get().project?.id;
    if (!id) return;
    try {
      const chapters = await api.listChapters(id);
      // Another project may have opened meanwhile.
      if (get().project?.id === id)
        set((s) => ({
          chapters,
          selectedChapterIds: existingSelection(s.selectedChapterIds, chapters),
        }));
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
      if (get().loadedProjectId !== open.id) throw new Error(STILL_OPENING);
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
      if (get().loadedProjectId !== open.id) throw new Error(STILL_OPENING);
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
