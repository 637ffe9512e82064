// Which screen is shown.
import { askConfirm } from "../api";
import type { TabId } from "../logic/tabs";
import type { SliceCreator } from "./slice";

export interface NavigationData {
  tab: TabId;
  episodeEditorOpen: boolean;
  /** The episode editor holds typed text that is not saved: leaving asks first. */
  unsavedScriptEdits: boolean;
  /** A setting another screen sent the user to: Settings focuses its field once shown. */
  settingFocus: string | null;
}

export interface NavigationSlice extends NavigationData {
  /** Rail navigation: closes the episode editor first, once unsaved edits may go. */
  navigate: (tab: TabId) => Promise<void>;
  /** Moves to a screen without touching the episode editor (a screen's own link). */
  setTab: (tab: TabId) => void;
  setEpisodeEditorOpen: (open: boolean) => void;
  setUnsavedScriptEdits: (unsaved: boolean) => void;
  /** Goes to Settings with one of its fields (by setting name) focused. */
  openSetting: (name: string) => Promise<void>;
  setSettingFocus: (name: string | null) => void;
}

export const LEAVE_UNSAVED_SCRIPT =
  "This episode's script has edits that are not saved. Leave and lose them?";

export const navigationData: NavigationData = {
  tab: "projects",
  episodeEditorOpen: false,
  unsavedScriptEdits: false,
  settingFocus: null,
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
  openSetting: async (name) => {
    await get().navigate("settings");
    if (get().tab === "settings") set({ settingFocus: name });
  },
  setSettingFocus: (settingFocus) => set({ settingFocus }),
});
