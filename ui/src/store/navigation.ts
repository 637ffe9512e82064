// Which screen is shown.
import { askConfirm } from "../api";
import type { TabId } from "../logic/tabs";
import type { SliceCreator } from "./slice";

export interface NavigationData {
  tab: TabId;
  episodeEditorOpen: boolean;
  /** The episode editor holds typed text that is not saved: leaving asks first. */
  unsavedScriptEdits: boolean;
}

export interface NavigationSlice extends NavigationData {
  /** Rail navigation: closes the episode editor first, once unsaved edits may go. */
  navigate: (tab: TabId) => Promise<void>;
  /** Moves to a screen without touching the episode editor (a screen's own link). */
  setTab: (tab: TabId) => void;
  setEpisodeEditorOpen: (open: boolean) => void;
  setUnsavedScriptEdits: (unsaved: boolean) => void;
}

export const LEAVE_UNSAVED_SCRIPT =
  "This episode's script has edits that are not saved. Leave and lose them?";

export const navigationData: NavigationData = {
  tab: "projects",
  episodeEditorOpen: false,
  unsavedScriptEdits: false,
};

export const createNavigationSlice: SliceCreator<NavigationSlice> = (set, get) => ({
  ...navigationData,
  navigate: async (tab) => {
    if (get().unsavedScriptEdits && !(await askConfirm(LEAVE_UNSAVED_SCRIPT))) return;
    set({ episodeEditorOpen: false, unsavedScriptEdits: false, tab });
  },
  setTab: (tab) => set({ tab }),
  setEpisodeEditorOpen: (episodeEditorOpen) => set({ episodeEditorOpen }),
  setUnsavedScriptEdits: (unsavedScriptEdits) => set({ unsavedScriptEdits }),
});
