// The stored settings as the Settings screen edits them, and the writing model's status.
import { api } from "../api";
import type { AppSettings, LlmStatus } from "../types";
import type { SliceCreator } from "./slice";

export interface SettingsData {
  /** The settings being edited; null until the first read answers. */
  settings: AppSettings | null;
  feedMediaUrl: string;
  llm: LlmStatus | null;
  techShown: boolean;
}

export interface SettingsSlice extends SettingsData {
  setSettings: (settings: AppSettings | null) => void;
  /** Changes fields of the settings being edited; nothing before they are read. */
  editSettings: (patch: Partial<AppSettings>) => void;
  setFeedMediaUrl: (url: string) => void;
  setLlm: (llm: LlmStatus | null) => void;
  toggleTechShown: () => void;
  /**
   * Stores the edited settings and shows what the back end kept, then re-reads
   * the writing model's status (the old one stays on failure) and the lists.
   */
  saveSettings: () => Promise<void>;
}

export const settingsData: SettingsData = {
  settings: null,
  feedMediaUrl: "",
  llm: null,
  techShown: false,
};

export const createSettingsSlice: SliceCreator<SettingsSlice> = (set, get) => ({
  ...settingsData,
  setSettings: (settings) => set({ settings }),
  editSettings: (patch) =>
    set((s) => ({ settings: s.settings ? { ...s.settings, ...patch } : s.settings })),
  setFeedMediaUrl: (feedMediaUrl) => set({ feedMediaUrl }),
  setLlm: (llm) => set({ llm }),
  toggleTechShown: () => set((s) => ({ techShown: !s.techShown })),
  saveSettings: () =>
    get().runAction("Saving settings", async () => {
      const settings = get().settings;
      if (!settings) return;
      const stored = await api.updateSettings(settings);
      set({ settings: stored, feedMediaUrl: stored.feed_media_base_url ?? "" });
      try {
        set({ llm: await api.llmStatus() });
      } catch {
        /* the old status stays */
      }
      await get().refreshProjects();
    }),
});
