// The reads the page makes once when it opens. They start before the first frame is
// drawn (main.tsx asks as soon as the script runs), so the project list is on its way
// while React renders; the frame's own hook asks again, which does nothing the second time.
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { mediaBaseFieldValue } from "../logic/settingsView";
import type { SliceCreator } from "./slice";

export interface StartupData {
  /** True once the start-up reads have been started. */
  startedUp: boolean;
}

export interface StartupSlice extends StartupData {
  /**
   * The project list (a failure shows in the banner), then the settings, which reopen
   * the last project (a failure opens nothing), then the writing model's status and
   * the studio library; every read but the list is silent on failure. Once only.
   */
  startUp: () => void;
}

export const startupData: StartupData = { startedUp: false };

export const createStartupSlice: SliceCreator<StartupSlice> = (set, get) => ({
  ...startupData,
  startUp: () => {
    if (get().startedUp) return;
    set({ startedUp: true });
    get()
      .refreshProjects()
      .catch((e) => get().setError(String(e)));
    api.getSettings().then(
      (s) => {
        const { setSettings, setFeedMediaUrl, selectProject } = get();
        setSettings(s);
        setFeedMediaUrl(mediaBaseFieldValue(s.feed_media_base_url));
        // A last project that no longer exists simply opens nothing.
        if (s.last_project_id) {
          selectProject(s.last_project_id).catch((e) => backgroundFailed("the last project", e));
        }
      },
      (e) => backgroundFailed("the settings", e),
    );
    api
      .llmStatus()
      .then(
        (llm) => get().setLlm(llm),
        (e) => backgroundFailed("the writing model's status", e),
      )
      .finally(() =>
        api.getStudioLibrary().then(
          (library) => get().setLibrary(library),
          (e) => backgroundFailed("the studio library", e),
        ),
      );
  },
});
