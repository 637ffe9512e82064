// The page's one road to the back end: one method per command, plus the few
// shell operations (local-file URLs, the open dialog, events, drops, boxes).
// Stateless on purpose: no cache, no retry, no peeking into answers.
import { subscribe } from "./events";
import { askPathInPage } from "./pathPrompt";
import type {
  AppSettings,
  AudioInputDevice,
  AudioQcReport,
  CastAssignment,
  Chapter,
  ClonePreview,
  ComplianceItem,
  ConversationScript,
  Episode,
  EvolutionReport,
  ExportResult,
  FaithfulnessReport,
  FileDropEvent,
  FlaggedWordsReport,
  LlmStatus,
  MachineCheck,
  ModelDownloadPayload,
  ModelStatus,
  NameScan,
  OpenDialogOptions,
  Project,
  Pronunciation,
  RoyaltyParty,
  RoyaltyReport,
  StudioLibrary,
  UpdateCheckResult,
  Voice,
  VoiceSampleCheck,
} from "./types";

type Args = Record<string, unknown>;

// A failed answer's body is the error text as a JSON string; anything else
// (a proxy page, an empty body) is passed on as raw text so it still shows.
function errorText(body: string, status: number): string {
  if (body.trim() === "") return `HTTP ${status}`;
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "string") return parsed;
  } catch {
    /* not JSON: fall through to the raw text */
  }
  return body;
}

/** What the user reads when no request reaches the program (it stopped, or never ran). */
export const NOT_RESPONDING = "Quillmere is not responding. Is it still running?";

async function post(path: string, body: Args): Promise<Response> {
  try {
    return await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch {
    // The browser's own words ("Failed to fetch") say nothing to the user.
    throw NOT_RESPONDING;
  }
}

// The dispatcher's answer for a name this build has no handler for.
const notFound = (command: string) => `Command ${command} not found`;
// A build does not grow commands while it runs: a command answered "not found" is refused
// here from then on, without another request. Until a command has answered once, further
// calls of it wait for that first answer, so concurrent reads never ask twice.
const missingCommands = new Set<string>();
const knownCommands = new Set<string>();
const firstCalls = new Map<string, Promise<unknown>>();

/** Forgets what was learnt about the program's commands (for tests that swap the back end). */
export function forgetMissingCommands(): void {
  missingCommands.clear();
  knownCommands.clear();
  firstCalls.clear();
}

async function send<T>(command: string, args: Args): Promise<T> {
  const res = await post(`/invoke/${command}`, args);
  const body = await res.text();
  if (!res.ok) {
    const text = errorText(body, res.status);
    if (text === notFound(command)) missingCommands.add(command);
    else knownCommands.add(command);
    throw text;
  }
  knownCommands.add(command);
  return (body === "" ? null : JSON.parse(body)) as T;
}

/** Sends one command; resolves with its JSON answer or rejects with its error text (a string). */
export async function invoke<T>(command: string, args: Args = {}): Promise<T> {
  if (!knownCommands.has(command)) {
    const first = firstCalls.get(command);
    if (first) {
      await first.catch(() => {});
    } else if (!missingCommands.has(command)) {
      const call = send<T>(command, args);
      firstCalls.set(command, call);
      try {
        return await call;
      } finally {
        firstCalls.delete(command);
      }
    }
    if (missingCommands.has(command)) throw notFound(command);
  }
  return send<T>(command, args);
}

type PluginAnswer = { ok: true; value: unknown } | { ok: false; status: number; text: string };

async function callPlugin(plugin: string, op: string, body: Args): Promise<PluginAnswer> {
  let res: Response;
  try {
    res = await post(`/plugin/${plugin}/${op}`, body);
  } catch (e) {
    return { ok: false, status: 0, text: String(e) };
  }
  const text = await res.text();
  if (res.ok) return { ok: true, value: text === "" ? null : JSON.parse(text) };
  return { ok: false, status: res.status, text: errorText(text, res.status) };
}

// 501: the server has no native boxes (`--serve` in a plain browser).
const NO_NATIVE_DIALOG = 501;

export const api = {
  getSettings: () => invoke<AppSettings>("get_settings"),
  updateSettings: (settings: AppSettings) => invoke<AppSettings>("update_settings", { settings }),
  listProjects: () => invoke<Project[]>("list_projects"),
  createProject: (
    title: string,
    author: string,
    projectType: string | null = null,
    sourceBookId: string | null = null,
  ) => invoke<Project>("create_project", { title, author, projectType, sourceBookId }),
  getProject: (projectId: string) => invoke<Project>("get_project", { projectId }),
  deleteProject: (projectId: string) => invoke<null>("delete_project", { projectId }),
  importManuscript: (projectId: string, path: string) =>
    invoke<Project>("import_manuscript", { projectId, path }),
  importWebArticle: (projectId: string, url: string) =>
    invoke<Project>("import_web_article", { projectId, url }),
  listenSections: (projectId: string) =>
    invoke<{ title: string; paragraphs: string[] }[]>("listen_sections", { projectId }),
  speakParagraph: (projectId: string, voiceId: string, text: string) =>
    invoke<string>("speak_paragraph", { projectId, voiceId, text }),
  saveAudioCopy: (projectId: string, destDir: string) =>
    invoke<string>("save_audio_copy", { projectId, destDir }),
  splitChapters: (projectId: string) => invoke<unknown>("split_chapters", { projectId }),
  listChapters: (projectId: string) => invoke<Chapter[]>("list_chapters", { projectId }),
  updateChapter: (chapter: Chapter) => invoke<Chapter>("update_chapter", { chapter }),
  mergeChapters: (projectId: string, chapterIds: string[]) =>
    invoke<Chapter[]>("merge_chapters", { projectId, chapterIds }),
  splitChapterAt: (chapterId: string, charOffset: number) =>
    invoke<Chapter[]>("split_chapter_at", { chapterId, charOffset }),
  listVoices: () => invoke<Voice[]>("list_voices"),
  createVoice: (name: string, samplePath: string | null = null, consent = false) =>
    invoke<Voice>("create_voice", { name, samplePath, consent }),
  deleteVoice: (voiceId: string) => invoke<null>("delete_voice", { voiceId }),
  listAudioInputs: () => invoke<AudioInputDevice[]>("list_audio_inputs"),
  enrolmentScript: () =>
    invoke<{ script: string; target_seconds: number; minimum_seconds: number }>("enrolment_script"),
  recordVoiceSample: (deviceIndex: number, seconds: number | null = null) =>
    invoke<VoiceSampleCheck>("record_voice_sample", { deviceIndex, seconds }),
  checkVoiceSample: (path: string) => invoke<VoiceSampleCheck>("check_voice_sample", { path }),
  previewVoice: (voiceId: string, text: string | null = null) =>
    invoke<string>("preview_voice", { voiceId, text }),
  cloneFromTake: (takePath: string, text: string | null = null) =>
    invoke<ClonePreview>("clone_from_take", { takePath, text }),
  listCast: (projectId: string) => invoke<CastAssignment[]>("list_cast", { projectId }),
  setCastAssignment: (projectId: string, speaker: string, voiceId: string, saveToStudio = false) =>
    invoke<CastAssignment>("set_cast_assignment", { projectId, speaker, voiceId, saveToStudio }),
  generateChapter: (chapterId: string) => invoke<Chapter>("generate_chapter", { chapterId }),
  switchToPreviousVersion: (chapterId: string) =>
    invoke<Chapter>("use_previous_version", { chapterId }),
  regenerateSpan: (spanId: string) => invoke<unknown>("regenerate_span", { spanId }),
  listSpans: (chapterId: string) => invoke<unknown[]>("list_spans", { chapterId }),
  masterChapter: (chapterId: string) => invoke<Chapter>("master_chapter", { chapterId }),
  masterProject: (projectId: string) => invoke<Chapter[]>("master_project", { projectId }),
  runAudioLab: (projectId: string) => invoke<AudioQcReport[]>("run_audio_lab", { projectId }),
  fixAudioIssues: (path: string, action: string) =>
    invoke<AudioQcReport>("fix_audio_issues", { path, action }),
  createRetailSample: (projectId: string) => invoke<string>("create_retail_sample", { projectId }),
  exportPacks: (
    projectId: string,
    acknowledgeAcxPolicy: boolean,
    acknowledgeQcFailures = false,
    acknowledgePartialBook = false,
  ) =>
    invoke<ExportResult>("export_packs", {
      projectId,
      acknowledgeAcxPolicy,
      acknowledgeQcFailures,
      acknowledgePartialBook,
    }),
  lastPackExport: (projectId: string) =>
    invoke<ExportResult | null>("last_pack_export", { projectId }),
  listRoyaltyParties: (projectId: string) =>
    invoke<RoyaltyParty[]>("list_royalty_parties", { projectId }),
  upsertRoyaltyParty: (party: RoyaltyParty) =>
    invoke<RoyaltyParty>("upsert_royalty_party", { party }),
  // The party is removed only from the project named: an id alone cannot reach another book's.
  deleteRoyaltyParty: (projectId: string, partyId: string) =>
    invoke<null>("delete_royalty_party", { projectId, partyId }),
  computeRoyalties: (projectId: string) =>
    invoke<RoyaltyReport>("compute_royalties", { projectId }),
  exportRoyaltyStatement: (projectId: string) =>
    invoke<string>("export_royalty_statement", { projectId }),
  modelStatus: () => invoke<ModelStatus>("model_status"),
  wakeVoiceEngine: () => invoke<ModelStatus>("wake_voice_engine"),
  machineCheck: () => invoke<MachineCheck>("machine_check"),
  exportDiagnostics: (projectId: string | null) =>
    invoke<string>("export_diagnostics", { projectId }),
  downloadModelPlaceholder: (model: string) =>
    invoke<string>("download_model_placeholder", { model }),
  downloadModel: (model: string) => invoke<string>("download_model", { model }),
  installNeuralEngine: (warmModel = true) => invoke<string>("install_neural_engine", { warmModel }),
  getComplianceChecklist: (projectId: string) =>
    invoke<ComplianceItem[]>("get_compliance_checklist", { projectId }),
  openExportFolder: (path: string, reveal = false) =>
    invoke<null>("open_export_folder", { path, reveal }),
  listEpisodes: (projectId: string) => invoke<Episode[]>("list_episodes", { projectId }),
  createEpisode: (projectId: string, title: string) =>
    invoke<Episode>("create_episode", { projectId, title }),
  updateEpisode: (episode: Episode) => invoke<Episode>("update_episode", { episode }),
  draftEpisodeAi: (episodeId: string, notes: string) =>
    invoke<Episode>("draft_episode_ai", { episodeId, notes }),
  draftConversationAi: (projectId: string, angle: string, targetMinutes: number | null = null) =>
    invoke<ConversationScript>("draft_conversation_ai", { projectId, angle, targetMinutes }),
  getConversationScript: (projectId: string) =>
    invoke<ConversationScript>("get_conversation_script", { projectId }),
  saveConversationScript: (script: ConversationScript) =>
    invoke<ConversationScript>("save_conversation_script", { script }),
  exportPodcastFeed: (projectId: string, mediaBaseUrl: string | null = null) =>
    invoke<{ feed_path: string; folder: string; files_copied: number; media_base_url: string }>(
      "export_podcast_feed",
      { projectId, mediaBaseUrl },
    ),
  createPodcastEpisodeFromChapter: (projectId: string, chapterId: string, generateAudio = true) =>
    invoke<Episode>("create_podcast_episode_from_chapter", { projectId, chapterId, generateAudio }),
  generateEpisodeAudio: (episodeId: string) =>
    invoke<Episode>("generate_episode_audio", { episodeId }),
  checkForUpdates: () => invoke<UpdateCheckResult>("check_for_updates"),
  llmStatus: () => invoke<LlmStatus>("llm_status"),
  listPronunciations: (projectId: string) =>
    invoke<Pronunciation[]>("list_pronunciations", { projectId }),
  upsertPronunciation: (
    projectId: string,
    word: string,
    ipaOrRespell: string,
    saveToStudio = false,
  ) =>
    invoke<Pronunciation>("upsert_pronunciation", { projectId, word, ipaOrRespell, saveToStudio }),
  getStudioLibrary: () => invoke<StudioLibrary>("get_studio_library"),
  upsertStudioLexicon: (word: string, ipaOrRespell: string) =>
    invoke<unknown>("upsert_studio_lexicon", { word, ipaOrRespell }),
  deleteStudioLexicon: (id: string) => invoke<null>("delete_studio_lexicon", { id }),
  upsertStudioCast: (speaker: string, voiceId: string) =>
    invoke<unknown>("upsert_studio_cast", { speaker, voiceId }),
  deleteStudioCast: (id: string) => invoke<null>("delete_studio_cast", { id }),
  importStudioIntoProject: (projectId: string) =>
    invoke<{ lexicon_copied: number; cast_copied: number }>("import_studio_into_project", {
      projectId,
    }),
  getFaithfulnessReport: (projectId: string) =>
    invoke<FaithfulnessReport>("get_faithfulness_report", { projectId }),
  verifyChapter: (chapterId: string) => invoke<unknown>("verify_chapter", { chapterId }),
  regenerateFailingSpans: (chapterId: string) =>
    invoke<unknown[]>("regenerate_failing_spans", { chapterId }),
  scanChapterNames: (projectId: string) => invoke<NameScan>("scan_chapter_names", { projectId }),
  acceptNameDecision: (
    projectId: string,
    word: string,
    ipaOrRespell: string,
    saveToStudio = false,
  ) => invoke<unknown>("accept_name_decision", { projectId, word, ipaOrRespell, saveToStudio }),
  previewNameSample: (projectId: string, word: string, phonetic: string) =>
    invoke<string | null>("preview_name_sample", { projectId, word, phonetic }),
  verifyFlaggedWords: (projectId: string) =>
    invoke<FlaggedWordsReport>("verify_flagged_words", { projectId }),
  getEvolutionReport: () => invoke<EvolutionReport>("get_evolution_report"),
  acceptEvolutionHypothesis: (
    hypothesisId: string,
    word: string | null = null,
    ipaOrRespell: string | null = null,
  ) => invoke<EvolutionReport>("accept_evolution_hypothesis", { hypothesisId, word, ipaOrRespell }),
};

export type Api = typeof api;

/** URL under which the loopback server streams a local file (byte ranges allowed). */
export function localFileUrl(path: string): string {
  return `/asset/${encodeURIComponent(path)}`;
}

/**
 * Native open dialog: a path, a list of paths (multiple), or null on cancel.
 * Without native boxes the page asks for the path itself.
 */
export async function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const body = {
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
    filters: options.filters ?? [],
    title: options.title ?? null,
  };
  const answer = await callPlugin("dialog", "open", body);
  if (answer.ok) return answer.value as string | string[] | null;
  if (answer.status === NO_NATIVE_DIALOG) return askPathInPage(options);
  throw answer.text;
}

/** Shows a message box and returns at once; the page never waits for it to close. */
export function showAlert(message: string): void {
  void callPlugin("dialog", "message", { message, title: "Quillmere", kind: "info" }).then(
    (answer) => {
      if (!answer.ok && answer.status === NO_NATIVE_DIALOG) window.alert(message);
    },
  );
}

/** Asks OK/Cancel; true only for OK. A box that cannot be shown counts as Cancel. */
export async function askConfirm(message: string): Promise<boolean> {
  const answer = await callPlugin("dialog", "confirm", {
    message,
    title: "Quillmere",
    kind: "warning",
  });
  if (answer.ok) return answer.value === true;
  if (answer.status === NO_NATIVE_DIALOG) return window.confirm(message);
  return false;
}

/** Subscribes to a back-end event; resolves with the unsubscribe operation. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return subscribe(event, (payload) => handler(payload as T));
}

export function listenModelDownload(handler: (p: ModelDownloadPayload) => void) {
  return listen<ModelDownloadPayload>("model-download", handler);
}

/**
 * Files dropped on the window arrive from the shell as paths. A browser would
 * otherwise open a dropped file in place of the page, so that default is stopped.
 */
export async function onFileDrop(handler: (e: FileDropEvent) => void): Promise<() => void> {
  const stop = (e: DragEvent) => e.preventDefault();
  window.addEventListener("dragover", stop);
  window.addEventListener("drop", stop);
  const unsubscribe = subscribe("file-drop", (payload) => {
    const paths = (payload as { paths?: unknown }).paths;
    if (Array.isArray(paths)) handler({ type: "drop", paths: paths.map(String) });
  });
  return () => {
    unsubscribe();
    window.removeEventListener("dragover", stop);
    window.removeEventListener("drop", stop);
  };
}

/**
 * Links meant for outside (target "_blank", or Control/Shift-click) to web,
 * mail and phone addresses go to the system's default application, never
 * into this window.
 */
export function routeOutsideLinks(): () => void {
  const onClick = (e: MouseEvent) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = (e.target as Element | null)?.closest?.("a");
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    if (!/^(https?|mailto|tel):/.test(link.href)) return;
    e.preventDefault();
    const url = link.href;
    void callPlugin("opener", "open_url", { url }).then((answer) => {
      if (!answer.ok && answer.status === NO_NATIVE_DIALOG) window.open(url, "_blank", "noopener");
    });
  };
  window.addEventListener("click", onClick);
  return () => window.removeEventListener("click", onClick);
}
