// What exists on this computer: the projects, the voices and the studio library.
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import type { Project, StudioLibrary, Voice } from "../types";
import type { SliceCreator } from "./slice";

export interface LibraryData {
  projects: Project[];
  /** False until list_projects has answered once: an empty list before then means "not yet". */
  projectsLoaded: boolean;
  voices: Voice[];
  library: StudioLibrary | null;
}

export interface LibrarySlice extends LibraryData {
  /**
   * Re-reads projects and voices (they land together) and then the model status, which
   * is the slowest to answer: the list never waits for it. A failure of any read fails
   * the action; one of the status keeps the lists just read.
   */
  refreshProjects: () => Promise<void>;
  /** Re-reads the studio library snapshot; a failure keeps the old one. */
  reloadLibrary: () => void;
  setLibrary: (library: StudioLibrary | null) => void;
}

export const libraryData: LibraryData = {
  projects: [],
  projectsLoaded: false,
  voices: [],
  library: null,
};

export const createLibrarySlice: SliceCreator<LibrarySlice> = (set, get) => ({
  ...libraryData,
  refreshProjects: async () => {
    // Asked together, so the voices wait behind no other start-up read: the list
    // lands as soon as both have answered.
    const [projects, voices] = await Promise.all([api.listProjects(), api.listVoices()]);
    set({ projects, voices, projectsLoaded: true });
    set({ models: await api.modelStatus() });
  },
  reloadLibrary: () => {
    api.getStudioLibrary().then(get().setLibrary, (e) => backgroundFailed("the studio library", e));
  },
  setLibrary: (library) => set({ library }),
});
