// The open project's working data the screens share: cast, episodes, script,
// exports and the faithfulness report. Each load is a background read: a
// failure empties what it reads and shows no banner.
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import type {
  CastAssignment,
  ConversationScript,
  Episode,
  ExportResult,
  FaithfulnessReport,
  FeedLeftOut,
} from "../types";
import { exportAfterRead } from "../logic/delivery";
import { narratorSpeakerOf, narratorVoiceOf } from "../logic/voices";
import { formsData } from "./forms";
import type { SliceCreator } from "./slice";

/** The answer of a feed export, kept with the project it was written for. */
export interface FeedExport {
  project_id: string;
  folder: string;
  files_copied: number;
  left_out: FeedLeftOut[];
  warning: string | null;
}

export interface ProductionData {
  faithfulness: FaithfulnessReport | null;
  lastExport: ExportResult | null;
  episodes: Episode[];
  selectedEpisode: Episode | null;
  conversation: ConversationScript | null;
  cast: CastAssignment[];
  narratorVoiceId: string;
  saveNarratorToStudio: boolean;
  feedExport: FeedExport | null;
  /** The episode whose audio was just made, for the editor's note. */
  episodeAudioMade: string | null;
}

export interface ProductionSlice extends ProductionData {
  setLastExport: (result: ExportResult | null) => void;
  setEpisodes: (episodes: Episode[]) => void;
  setSelectedEpisode: (episode: Episode | null) => void;
  setConversation: (script: ConversationScript | null) => void;
  setCast: (cast: CastAssignment[]) => void;
  setNarratorVoiceId: (voiceId: string) => void;
  setSaveNarratorToStudio: (save: boolean) => void;
  setFeedExport: (result: FeedExport | null) => void;
  setEpisodeAudioMade: (episodeId: string | null) => void;
  /**
   * Reads the project's exports, episodes, script and cast. With no project it
   * empties episodes, script and export; `changed` (another project than the last
   * load's) also drops the selected episode, the feed export and the export
   * acknowledgements, which were given for the book on screen, not for the next one.
   */
  loadProjectWork: (projectId: string | null, changed: boolean) => void;
  /** Reads the project's faithfulness report; null with no project. */
  loadFaithfulness: (projectId: string | null) => void;
  /** Re-reads the open project's cast; a failure keeps the old one. */
  reloadCast: () => Promise<void>;
  /** Casts the narrator voice (saved for every book when asked) and re-reads the cast. */
  castNarrator: (voiceId: string) => Promise<void>;
  /** Writes every distributor pack with the export form's acknowledgements and shows the result. */
  exportAllPacks: () => Promise<void>;
}

export const productionData: ProductionData = {
  faithfulness: null,
  lastExport: null,
  episodes: [],
  selectedEpisode: null,
  conversation: null,
  cast: [],
  narratorVoiceId: "",
  saveNarratorToStudio: true,
  feedExport: null,
  episodeAudioMade: null,
};

export const createProductionSlice: SliceCreator<ProductionSlice> = (set, get) => ({
  ...productionData,
  setLastExport: (lastExport) => set({ lastExport }),
  setEpisodes: (episodes) => set({ episodes }),
  setSelectedEpisode: (selectedEpisode) => set({ selectedEpisode }),
  setConversation: (conversation) => set({ conversation }),
  setCast: (cast) => set({ cast }),
  setNarratorVoiceId: (narratorVoiceId) => set({ narratorVoiceId }),
  setSaveNarratorToStudio: (saveNarratorToStudio) => set({ saveNarratorToStudio }),
  setFeedExport: (feedExport) => set({ feedExport }),
  setEpisodeAudioMade: (episodeAudioMade) => set({ episodeAudioMade }),

  loadProjectWork: (projectId, changed) => {
    if (changed)
      set({
        selectedEpisode: null,
        feedExport: null,
        episodeAudioMade: null,
        acks: formsData.acks,
        royaltyWarning: null,
      });
    if (!projectId) {
      set({ episodes: [], selectedEpisode: null, conversation: null, lastExport: null });
      return;
    }
    api.lastPackExport(projectId).then(
      (read) => set((s) => ({ lastExport: exportAfterRead(s.lastExport, read) })),
      (e) => {
        backgroundFailed("the last export", e);
        set({ lastExport: null });
      },
    );
    api.listEpisodes(projectId).then(
      (episodes) => set({ episodes }),
      (e) => {
        backgroundFailed("the episodes", e);
        set({ episodes: [] });
      },
    );
    // A project without a script answers none.
    api.getConversationScript(projectId).then(
      (conversation) => set({ conversation }),
      (e) => {
        backgroundFailed("the conversation script", e);
        set({ conversation: null });
      },
    );
    api.listCast(projectId).then(
      (cast) => set({ cast, narratorVoiceId: narratorVoiceOf(cast) }),
      (e) => {
        backgroundFailed("the cast", e);
        set({ cast: [], narratorVoiceId: "" });
      },
    );
  },

  loadFaithfulness: (projectId) => {
    if (!projectId) {
      set({ faithfulness: null });
      return;
    }
    api.getFaithfulnessReport(projectId).then(
      (faithfulness) => set({ faithfulness }),
      (e) => {
        backgroundFailed("the manuscript check report", e);
        set({ faithfulness: null });
      },
    );
  },

  reloadCast: async () => {
    const open = get().project;
    if (!open) return;
    try {
      set({ cast: await api.listCast(open.id) });
    } catch (e) {
      backgroundFailed("the cast", e); // the old cast stays
    }
  },

  castNarrator: (voiceId) =>
    get().runAction("Casting narrator", async () => {
      const open = get().project;
      if (!voiceId || !open) return;
      const speaker = narratorSpeakerOf(get().cast);
      await api.setCastAssignment(open.id, speaker, voiceId, get().saveNarratorToStudio);
      set({ narratorVoiceId: voiceId });
      set({ cast: await api.listCast(open.id) });
    }),

  exportAllPacks: () =>
    get().runAction("Exporting packs", async () => {
      const open = get().project;
      if (!open) return;
      const a = get().acks;
      const result = await api.exportPacks(open.id, a.acxPolicy, a.qcFailures, a.partialBook);
      set({ lastExport: result });
      const shown = result.wide_zip || `${result.export_dir}/wide-distribution.zip`;
      try {
        await api.openExportFolder(shown, true);
      } catch {
        await get().openPlace(result.export_dir, { shown });
      }
      await get().selectProject(open.id);
    }),
});
