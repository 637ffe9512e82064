// The one app store, built from slices (one file each). Components read it
// through narrow selectors, so a screen re-renders only when what it reads
// changes; actions and handlers read the current state with getState().
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { activityData, createActivitySlice } from "./activity";
import { createEngineSlice, engineData } from "./engine";
import { createFormsSlice, formsData } from "./forms";
import { createLibrarySlice, libraryData } from "./library";
import { createNavigationSlice, navigationData } from "./navigation";
import { createProductionSlice, productionData } from "./production";
import { createProjectSlice, projectData } from "./project";
import { createSettingsSlice, settingsData } from "./settings";
import { createStartupSlice, startupData } from "./startup";
import type { RunOptions } from "./activity";
import type { AppState } from "./slice";

export type { AppState } from "./slice";
export type { RunOptions } from "./activity";
export type { ExportAcks, LinkForm, NewProjectForm, RoyaltyForm } from "./forms";

/** Every slice's data at start: setState(initialData) puts the store back as the page opened. */
export const initialData = {
  ...libraryData,
  ...projectData,
  ...productionData,
  ...settingsData,
  ...engineData,
  ...activityData,
  ...navigationData,
  ...formsData,
  ...startupData,
};

export const appStore = createStore<AppState>()((...a) => ({
  ...createLibrarySlice(...a),
  ...createProjectSlice(...a),
  ...createProductionSlice(...a),
  ...createSettingsSlice(...a),
  ...createEngineSlice(...a),
  ...createActivitySlice(...a),
  ...createNavigationSlice(...a),
  ...createFormsSlice(...a),
  ...createStartupSlice(...a),
}));

/** Reads one value of the store in a component; it re-renders when that value changes. */
export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}

/** Runs one user action under a busy label; see ActivitySlice.runAction. */
export function runAction(
  label: string,
  action: () => Promise<unknown>,
  options?: RunOptions,
): Promise<void> {
  return appStore.getState().runAction(label, action, options);
}
