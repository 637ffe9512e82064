// The actions under way and the error banner: what the frame shows while users act.
import { api } from "../api";
import { busyLabel, noOpenerHere, readableFailure, type RunningAction } from "../logic/activity";
import type { SliceCreator } from "./slice";

export interface ActivityData {
  /** Every user action still running, oldest first. */
  running: RunningAction[];
  /** The label the frame shows: the oldest action still running, or null. */
  busy: string | null;
  error: string | null;
  /**
   * Where a file or folder is, shown when nothing on this machine could open it (a
   * browser without a file manager behind it): "Saved to PATH", or the lead given.
   */
  placeNote: PlaceNote | null;
}

export interface PlaceNote {
  lead: string;
  path: string;
}

export const SAVED_TO = "Saved to";

export interface OpenPlaceOptions {
  /** Show the item selected in its folder rather than open it. */
  reveal?: boolean;
  /** The words before the path when it cannot be opened ("Saved to"). */
  lead?: string;
  /** The path named when it cannot be opened, when not the one opened. */
  shown?: string;
}

export interface RunOptions {
  /**
   * Where the failure is shown instead of the page banner (a dialog shows its own,
   * since the banner sits behind its backdrop). Gets the readable text.
   */
  onError?: (text: string) => void;
}

export interface ActivitySlice extends ActivityData {
  setError: (text: string | null) => void;
  setPlaceNote: (note: PlaceNote | null) => void;
  /**
   * Opens what the studio wrote (a folder, a file, or a file shown in its folder). Where no
   * file manager can open it (a browser on a machine without one) the frame says where it
   * is instead: the work itself succeeded, so its place is news, not an error. A refusal of
   * the path itself is still thrown.
   */
  openPlace: (path: string, options?: OpenPlaceOptions) => Promise<void>;
  /**
   * Runs one user action. Actions may overlap: each is tracked until it ends, so the
   * busy label clears only when the last one does. Its failure lands in the one error
   * banner (or `onError`) as String(failure), a long tool output cut to its first
   * sentence: the back end's text, or "Error: …" for the page's own refusals.
   */
  runAction: (label: string, action: () => Promise<unknown>, options?: RunOptions) => Promise<void>;
}

export const activityData: ActivityData = {
  running: [],
  busy: null,
  error: null,
  placeNote: null,
};

let nextRunId = 1;

const withRunning = (running: RunningAction[]) => ({ running, busy: busyLabel(running) });

export const createActivitySlice: SliceCreator<ActivitySlice> = (set, get) => ({
  ...activityData,
  setError: (error) => set({ error }),
  setPlaceNote: (placeNote) => set({ placeNote }),
  openPlace: async (path, { reveal = false, lead = SAVED_TO, shown = path } = {}) => {
    try {
      await api.openExportFolder(path, reveal);
    } catch (failure) {
      if (!noOpenerHere(String(failure))) throw failure;
      set({ placeNote: { lead, path: shown } });
    }
  },
  runAction: async (label, action, options = {}) => {
    const id = nextRunId++;
    set((s) => ({ ...withRunning([...s.running, { id, label }]), error: null, placeNote: null }));
    try {
      await action();
    } catch (failure) {
      const text = readableFailure(String(failure));
      if (options.onError) options.onError(text);
      else get().setError(text);
    } finally {
      set((s) => withRunning(s.running.filter((r) => r.id !== id)));
    }
  },
});
