import { createContext, useContext } from "react";
import type { Dispatch, SetStateAction } from "react";
import type {
  AppSettings,
  CastAssignment,
  ConversationScript,
  Episode,
  ExportResult,
  FaithfulnessReport,
  LlmStatus,
  MachineCheck,
  ModelDownloadPayload,
  ProjectType,
  StudioLibrary,
} from "./types";
import type { TabId } from "./logic/tabs";

type Setter<T> = Dispatch<SetStateAction<T>>;

export interface NewProjectForm {
  open: boolean;
  title: string;
  author: string;
  type: ProjectType;
}

export interface ExportAcks {
  acxPolicy: boolean;
  qcFailures: boolean;
  partialBook: boolean;
}

export interface RoyaltyForm {
  name: string;
  contract_type: string;
  split_percent: number;
  pfh_rate: number;
}

/** What MainView keeps for the screens: plain component state, gone on reload. */
export interface ViewState {
  tab: TabId;
  settings: AppSettings | null;
  feedMediaUrl: string;
  machine: MachineCheck | null;
  llm: LlmStatus | null;
  library: StudioLibrary | null;
  download: ModelDownloadPayload | null;
  faithfulness: FaithfulnessReport | null;
  lastExport: ExportResult | null;
  episodes: Episode[];
  selectedEpisode: Episode | null;
  episodeEditorOpen: boolean;
  conversation: ConversationScript | null;
  cast: CastAssignment[];
  narratorVoiceId: string;
  saveNarratorToStudio: boolean;
  newProject: NewProjectForm;
  linkForm: { open: boolean; text: string };
  acks: ExportAcks;
  royaltyForm: RoyaltyForm;
  feedExport: unknown;
  techShown: boolean;
}

export interface ViewActions {
  /** Rail navigation: closes the episode editor first. */
  navigate: (tab: TabId) => void;
  setTab: Setter<TabId>;
  setSettings: Setter<AppSettings | null>;
  setFeedMediaUrl: Setter<string>;
  setLlm: Setter<LlmStatus | null>;
  setLibrary: Setter<StudioLibrary | null>;
  /** Re-reads the studio library snapshot; a failure keeps the old one. */
  reloadLibrary: () => void;
  setLastExport: Setter<ExportResult | null>;
  setEpisodes: Setter<Episode[]>;
  setSelectedEpisode: Setter<Episode | null>;
  setEpisodeEditorOpen: Setter<boolean>;
  setConversation: Setter<ConversationScript | null>;
  setCast: Setter<CastAssignment[]>;
  setNarratorVoiceId: Setter<string>;
  setSaveNarratorToStudio: Setter<boolean>;
  setNewProject: Setter<NewProjectForm>;
  setLinkForm: Setter<{ open: boolean; text: string }>;
  setAcks: Setter<ExportAcks>;
  setRoyaltyForm: Setter<RoyaltyForm>;
  setFeedExport: Setter<unknown>;
  setTechShown: Setter<boolean>;
  importFile: (path: string) => Promise<void>;
  importLink: (link: string) => Promise<void>;
  castNarrator: (voiceId: string) => Promise<void>;
  exportAllPacks: () => Promise<void>;
  openNewProjectDialog: () => void;
  createProject: () => Promise<void>;
  /** Re-reads the open project's cast into the view. */
  reloadCast: () => Promise<void>;
}

export type View = ViewState & ViewActions;

export const ViewContext = createContext<View | null>(null);

export function useView(): View {
  const view = useContext(ViewContext);
  if (!view) throw new Error("useView outside MainView");
  return view;
}
