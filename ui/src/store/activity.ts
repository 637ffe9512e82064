// Busy label and error banner: what the frame shows while a user action runs.
import type { SliceCreator } from "./slice";

export interface ActivityData {
  busy: string | null;
  error: string | null;
}

export interface ActivitySlice extends ActivityData {
  setBusy: (label: string | null) => void;
  setError: (text: string | null) => void;
  /**
   * Runs one user action under a busy label. Its failure lands in the one error
   * banner as String(failure): the back end's text verbatim, or "Error: …" for
   * the page's own refusals. Busy is cleared however it ends.
   */
  runAction: (label: string, action: () => Promise<unknown>) => Promise<void>;
}

export const activityData: ActivityData = { busy: null, error: null };

export const createActivitySlice: SliceCreator<ActivitySlice> = (set, get) => ({
  ...activityData,
  setBusy: (busy) => set({ busy }),
  setError: (error) => set({ error }),
  runAction: async (label, action) => {
    const { setBusy, setError } = get();
    setBusy(label);
    setError(null);
    try {
      await action();
    } catch (failure) {
      get().setError(String(failure));
    } finally {
      get().setBusy(null);
    }
  },
});
