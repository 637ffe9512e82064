// The actions under way and the error banner: what the frame shows while users act.
import { busyLabel, readableFailure, type RunningAction } from "../logic/activity";
import type { SliceCreator } from "./slice";

export interface ActivityData {
  /** Every user action still running, oldest first. */
  running: RunningAction[];
  /** The label the frame shows: the oldest action still running, or null. */
  busy: string | null;
  error: string | null;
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
  /**
   * Runs one user action. Actions may overlap: each is tracked until it ends, so the
   * busy label clears only when the last one does. Its failure lands in the one error
   * banner (or `onError`) as String(failure), a long tool output cut to its first
   * sentence: the back end's text, or "Error: …" for the page's own refusals.
   */
  runAction: (label: string, action: () => Promise<unknown>, options?: RunOptions) => Promise<void>;
}

export const activityData: ActivityData = { running: [], busy: null, error: null };

let nextRunId = 1;

const withRunning = (running: RunningAction[]) => ({ running, busy: busyLabel(running) });

export const createActivitySlice: SliceCreator<ActivitySlice> = (set, get) => ({
  ...activityData,
  setError: (error) => set({ error }),
  runAction: async (label, action, options = {}) => {
    const id = nextRunId++;
    set((s) => ({ ...withRunning([...s.running, { id, label }]), error: null }));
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
