// What exists on this computer: the projects, the voices and the studio library.
import { api } from "../api";
import type { Project, StudioLibrary, Voice } from "../types";
import type { SliceCreator } from "./slice";

export interface LibraryData {
  projects: Project[];
  voices: Voice[];
  library: StudioLibrary | null;
}

export interface LibrarySlice extends LibraryData {
  /** Re-reads projects, voices and model status; all three land together or not at all. */
  refreshProjects: () => Promise<void>;
  /** Re-reads the studio library snapshot; a failure keeps the old one. */
  reloadLibrary: () => void;
  setLibrary: (library: StudioLibrary | null) => void;
}

export const libraryData: LibraryData = { projects: [], voices: [], library: null };

export const createLibrarySlice: SliceCreator<LibrarySlice> = (set, get) => ({
  ...libraryData,
  refreshProjects: async () => {
    const projects = await api.listProjects();
    const voices = await api.listVoices();
    const models = await api.modelStatus();
    set({ projects, voices, models });
  },
  reloadLibrary: () => {
    api.getStudioLibrary().then(get().setLibrary, () => {});
  },
  setLibrary: (library) => set({ library }),
});
