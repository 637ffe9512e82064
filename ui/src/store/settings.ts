// The stored settings as the Settings screen edits them, and the writing model's status.
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { mediaBaseFieldValue } from "../logic/settingsView";
import type { AppSettings, LlmStatus } from "../types";
import type { SliceCreator } from "./slice";

// How long "Save settings" reads "Saved" after a save.
export const SAVED_SHOWN_MS = 2000;

export interface SettingsData {
  /** The settings being edited; null until the first read answers. */
  settings: AppSettings | null;
  /** The fields the user changed since the settings were last read or saved. */
  settingsEdited: (keyof AppSettings)[];
  /** True for a moment after a save, while the button says "Saved". */
  settingsSaved: boolean;
  feedMediaUrl: string;
  /** Why the last save of the settings failed, shown beside the save button. */
  settingsError: string | null;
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
   * Stores the user's edits over the settings as they are now (read again first, so a
   * value the back end changed meanwhile, such as the last project opened, is kept),
   * shows what the back end kept, then re-reads the writing model's status (the old
   * one stays on failure) and the lists.
   */
  saveSettings: () => Promise<void>;
}

export const settingsData: SettingsData = {
  settings: null,
  settingsEdited: [],
  settingsSaved: false,
  feedMediaUrl: "",
  settingsError: null,
  llm: null,
  techShown: false,
};

let savedTimer: ReturnType<typeof setTimeout> | undefined;

export const createSettingsSlice: SliceCreator<SettingsSlice> = (set, get) => ({
  ...settingsData,
  setSettings: (settings) => set({ settings, settingsEdited: [] }),
  editSettings: (patch) =>
    set((s) =>
      s.settings
        ? {
            settings: { ...s.settings, ...patch },
            settingsEdited: [
              ...new Set([...s.settingsEdited, ...(Object.keys(patch) as (keyof AppSettings)[])]),
            ],
          }
        : {},
    ),
  setFeedMediaUrl: (feedMediaUrl) => set({ feedMediaUrl }),
  setLlm: (llm) => set({ llm }),
  toggleTechShown: () => set((s) => ({ techShown: !s.techShown })),
  saveSettings: () =>
    get().runAction(
      "Saving settings",
      async () => {
        set({ settingsError: null });
        const edited = get().settings;
        if (!edited) return;
        const fields = get().settingsEdited;
        const current = await api.getSettings();
        const record: Record<string, unknown> = { ...current };
        for (const key of fields) record[key] = edited[key];
        const stored = await api.updateSettings(record as unknown as AppSettings);
        // Edits typed while the save was under way stay edits.
        const now = get().settings ?? stored;
        const late = get().settingsEdited.filter(
          (key) => !fields.includes(key) || now[key] !== record[key],
        );
        const kept: Record<string, unknown> = { ...stored };
        for (const key of late) kept[key] = now[key];
        set({
          settings: kept as unknown as AppSettings,
          settingsEdited: late,
          feedMediaUrl: mediaBaseFieldValue(kept.feed_media_base_url as string | null),
          settingsSaved: true,
        });
        clearTimeout(savedTimer);
        savedTimer = setTimeout(() => set({ settingsSaved: false }), SAVED_SHOWN_MS);
        try {
          set({ llm: await api.llmStatus() });
        } catch (e) {
          backgroundFailed("the writing model's status", e); // the old status stays
        }
        await get().refreshProjects();
      },
      // Shown beside the save button, where the user is looking.
      { onError: (text) => set({ settingsError: text }) },
    ),
});
