// Which screen is shown.
import type { TabId } from "../logic/tabs";
import type { SliceCreator } from "./slice";

export interface NavigationData {
  tab: TabId;
  episodeEditorOpen: boolean;
}

export interface NavigationSlice extends NavigationData {
  /** Rail navigation: closes the episode editor first. */
  navigate: (tab: TabId) => void;
  /** Moves to a screen without touching the episode editor (a screen's own link). */
  setTab: (tab: TabId) => void;
  setEpisodeEditorOpen: (open: boolean) => void;
}

export const navigationData: NavigationData = { tab: "projects", episodeEditorOpen: false };

export const createNavigationSlice: SliceCreator<NavigationSlice> = (set) => ({
  ...navigationData,
  navigate: (tab) => set({ episodeEditorOpen: false, tab }),
  setTab: (tab) => set({ tab }),
  setEpisodeEditorOpen: (episodeEditorOpen) => set({ episodeEditorOpen }),
});
