import type { StateCreator } from "zustand/vanilla";
import type { ActivitySlice } from "./activity";
import type { EngineSlice } from "./engine";
import type { FormsSlice } from "./forms";
import type { LibrarySlice } from "./library";
import type { NavigationSlice } from "./navigation";
import type { ProductionSlice } from "./production";
import type { ProjectSlice } from "./project";
import type { SettingsSlice } from "./settings";
import type { StartupSlice } from "./startup";

/** The whole app state: every slice side by side in one store. */
export type AppState = LibrarySlice &
  ProjectSlice &
  ProductionSlice &
  SettingsSlice &
  EngineSlice &
  ActivitySlice &
  NavigationSlice &
  FormsSlice &
  StartupSlice;

/**
 * One slice of the store. Its actions get the whole state through `get`, so an
 * action always reads the values of the moment it runs, never of a past render.
 */
export type SliceCreator<T> = StateCreator<AppState, [], [], T>;
