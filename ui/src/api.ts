// The page's one road to the back end: one method per command, plus the few
// shell operations (local-file URLs, the open dialog, events, drops, boxes).
// Stateless on purpose: no cache, no retry, no peeking into answers.
import { subscribe } from "./events";
import { askPathInPage } from "./pathPrompt";
import type { CommandAnswer, CommandArgs, CommandName } from "./commands";
import type {
  AppSettings,
  Chapter,
  ConversationScript,
  Episode,
  FileDropEvent,
  ModelDownloadPayload,
  WorkProgress,
  OpenDialogOptions,
  RoyaltyParty,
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

/** How a request is sent: `keepalive` lets it outlive the page (sent as the page goes). */
export interface SendOptions {
  keepalive?: boolean;
}

// A browser holds at most 64 KiB of bodies in flight for requests that outlive the page.
const KEEPALIVE_BODY_LIMIT = 60_000;

async function post(path: string, body: Args, options: SendOptions = {}): Promise<Response> {
  const text = JSON.stringify(body);
  // A larger body goes as an ordinary request, which still leaves before the page does.
  const keepalive =
    !!options.keepalive && new TextEncoder().encode(text).length <= KEEPALIVE_BODY_LIMIT;
  try {
    return await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: text,
      keepalive,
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
  knownBrowser = false;
  firstCalls.clear();
}

async function send<T>(command: string, args: Args, options?: SendOptions): Promise<T> {
  const res = await post(`/invoke/${command}`, args, options);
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
export async function invoke<T>(
  command: string,
  args: Args = {},
  options?: SendOptions,
): Promise<T> {
  // A request sent as the page goes cannot wait for another one's answer first.
  if (options?.keepalive) return send<T>(command, args, options);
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
  return send<T>(command, args, options);
}

/**
 * Sends a command of the declared list (`./commands`, made from the back end's declaration):
 * its arguments and its answer have the types declared there.
 */
function call<C extends CommandName>(
  command: C,
  args: CommandArgs<C>,
  options?: SendOptions,
): Promise<CommandAnswer<C>> {
  return invoke<CommandAnswer<C>>(command, args, options);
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

let knownBrowser = false;

/**
 * Whether the page runs in a plain browser, where the program has no native boxes. The
 * desktop window puts its own alert and confirm in place of the page's; a browser keeps its
 * native ones. Once the program has answered that it has no boxes, that is known too, so
 * the page asks at most once and then goes straight to its own.
 */
function inPlainBrowser(): boolean {
  if (knownBrowser) return true;
  try {
    return /\[native code\]/.test(Function.prototype.toString.call(window.confirm));
  } catch {
    return false;
  }
}

/** The plugin call, unless the page already knows the program has no window to answer it. */
async function callShell(plugin: string, op: string, body: Args): Promise<PluginAnswer> {
  if (inPlainBrowser()) return { ok: false, status: NO_NATIVE_DIALOG, text: "" };
  const answer = await callPlugin(plugin, op, body);
  if (!answer.ok && answer.status === NO_NATIVE_DIALOG) knownBrowser = true;
  return answer;
}

export const api = {
  getSettings: () => call("get_settings", {}),
  updateSettings: (settings: AppSettings) => call("update_settings", { settings }),
  listProjects: () => call("list_projects", {}),
  createProject: (
    title: string,
    author: string,
    projectType: string | null = null,
    sourceBookId: string | null = null,
  ) => call("create_project", { title, author, projectType, sourceBookId }),
  getProject: (projectId: string) => call("get_project", { projectId }),
  setSourceBook: (projectId: string, sourceBookId: string | null) =>
    call("set_source_book", { projectId, sourceBookId }),
  deleteProject: (projectId: string) => call("delete_project", { projectId }),
  importManuscript: (projectId: string, path: string) =>
    call("import_manuscript", { projectId, path }),
  importWebArticle: (projectId: string, url: string) =>
    call("import_web_article", { projectId, url }),
  listenSections: (projectId: string) => call("listen_sections", { projectId }),
  speakParagraph: (projectId: string, voiceId: string, text: string) =>
    call("speak_paragraph", { projectId, voiceId, text }),
  saveAudioCopy: (projectId: string, destDir: string) =>
    call("save_audio_copy", { projectId, destDir }),
  splitChapters: (projectId: string) => call("split_chapters", { projectId }),
  listChapters: (projectId: string) => call("list_chapters", { projectId }),
  updateChapter: (chapter: Chapter, options?: SendOptions) =>
    call("update_chapter", { chapter }, options),
  mergeChapters: (projectId: string, chapterIds: string[]) =>
    call("merge_chapters", { projectId, chapterIds }),
  splitChapterAt: (chapterId: string, charOffset: number) =>
    call("split_chapter_at", { chapterId, charOffset }),
  listVoices: () => call("list_voices", {}),
  createVoice: (name: string, samplePath: string | null = null, consent = false) =>
    call("create_voice", { name, samplePath, consent }),
  deleteVoice: (voiceId: string) => call("delete_voice", { voiceId }),
  listAudioInputs: () => call("list_audio_inputs", {}),
  enrolmentScript: () => call("enrolment_script", {}),
  recordVoiceSample: (deviceIndex: number, seconds: number | null = null) =>
    call("record_voice_sample", { deviceIndex, seconds }),
  checkVoiceSample: (path: string) => call("check_voice_sample", { path }),
  previewVoice: (voiceId: string, text: string | null = null) =>
    call("preview_voice", { voiceId, text }),
  cloneFromTake: (takePath: string, text: string | null = null) =>
    call("clone_from_take", { takePath, text }),
  listCast: (projectId: string) => call("list_cast", { projectId }),
  setCastAssignment: (projectId: string, speaker: string, voiceId: string, saveToStudio = false) =>
    call("set_cast_assignment", { projectId, speaker, voiceId, saveToStudio }),
  generateChapter: (chapterId: string) => call("generate_chapter", { chapterId }),
  switchToPreviousVersion: (chapterId: string) => call("use_previous_version", { chapterId }),
  regenerateSpan: (spanId: string) => call("regenerate_span", { spanId }),
  listSpans: (chapterId: string) => call("list_spans", { chapterId }),
  masterChapter: (chapterId: string) => call("master_chapter", { chapterId }),
  masterProject: (projectId: string) => call("master_project", { projectId }),
  runAudioLab: (projectId: string) => call("run_audio_lab", { projectId }),
  fixAudioIssues: (path: string, action: string) => call("fix_audio_issues", { path, action }),
  createRetailSample: (projectId: string) => call("create_retail_sample", { projectId }),
  exportPacks: (
    projectId: string,
    acknowledgeAcxPolicy: boolean,
    acknowledgeQcFailures = false,
    acknowledgePartialBook = false,
  ) =>
    call("export_packs", {
      projectId,
      acknowledgeAcxPolicy,
      acknowledgeQcFailures,
      acknowledgePartialBook,
    }),
  lastPackExport: (projectId: string) => call("last_pack_export", { projectId }),
  listRoyaltyParties: (projectId: string) => call("list_royalty_parties", { projectId }),
  upsertRoyaltyParty: (party: RoyaltyParty) => call("upsert_royalty_party", { party }),
  // The party is removed only from the project named: an id alone cannot reach another book's.
  deleteRoyaltyParty: (projectId: string, partyId: string) =>
    call("delete_royalty_party", { projectId, partyId }),
  computeRoyalties: (projectId: string) => call("compute_royalties", { projectId }),
  exportRoyaltyStatement: (projectId: string) => call("export_royalty_statement", { projectId }),
  modelStatus: () => call("model_status", {}),
  wakeVoiceEngine: () => call("wake_voice_engine", {}),
  machineCheck: () => call("machine_check", {}),
  exportDiagnostics: (projectId: string | null) => call("export_diagnostics", { projectId }),
  downloadModelPlaceholder: (model: string) => call("download_model_placeholder", { model }),
  downloadModel: (model: string) => call("download_model", { model }),
  installNeuralEngine: (warmModel = true) => call("install_neural_engine", { warmModel }),
  getComplianceChecklist: (projectId: string) => call("get_compliance_checklist", { projectId }),
  openExportFolder: (path: string, reveal = false) => call("open_export_folder", { path, reveal }),
  listEpisodes: (projectId: string) => call("list_episodes", { projectId }),
  createEpisode: (projectId: string, title: string) => call("create_episode", { projectId, title }),
  updateEpisode: (episode: Episode) => call("update_episode", { episode }),
  draftEpisodeAi: (episodeId: string, notes: string) =>
    call("draft_episode_ai", { episodeId, notes }),
  draftConversationAi: (projectId: string, angle: string, targetMinutes: number | null = null) =>
    call("draft_conversation_ai", { projectId, angle, targetMinutes }),
  getConversationScript: (projectId: string) => call("get_conversation_script", { projectId }),
  saveConversationScript: (script: ConversationScript) =>
    call("save_conversation_script", { script }),
  exportPodcastFeed: (projectId: string, mediaBaseUrl: string | null = null) =>
    call("export_podcast_feed", { projectId, mediaBaseUrl }),
  createPodcastEpisodeFromChapter: (projectId: string, chapterId: string, generateAudio = true) =>
    call("create_podcast_episode_from_chapter", { projectId, chapterId, generateAudio }),
  generateEpisodeAudio: (episodeId: string) => call("generate_episode_audio", { episodeId }),
  checkForUpdates: () => call("check_for_updates", {}),
  llmStatus: () => call("llm_status", {}),
  listPronunciations: (projectId: string) => call("list_pronunciations", { projectId }),
  upsertPronunciation: (
    projectId: string,
    word: string,
    ipaOrRespell: string,
    saveToStudio = false,
  ) => call("upsert_pronunciation", { projectId, word, ipaOrRespell, saveToStudio }),
  getStudioLibrary: () => call("get_studio_library", {}),
  upsertStudioLexicon: (word: string, ipaOrRespell: string) =>
    call("upsert_studio_lexicon", { word, ipaOrRespell }),
  deleteStudioLexicon: (id: string) => call("delete_studio_lexicon", { id }),
  upsertStudioCast: (speaker: string, voiceId: string) =>
    call("upsert_studio_cast", { speaker, voiceId }),
  deleteStudioCast: (id: string) => call("delete_studio_cast", { id }),
  importStudioIntoProject: (projectId: string) =>
    call("import_studio_into_project", {
      projectId,
    }),
  getFaithfulnessReport: (projectId: string) => call("get_faithfulness_report", { projectId }),
  verifyChapter: (chapterId: string) => call("verify_chapter", { chapterId }),
  regenerateFailingSpans: (chapterId: string) => call("regenerate_failing_spans", { chapterId }),
  scanChapterNames: (projectId: string) => call("scan_chapter_names", { projectId }),
  acceptNameDecision: (
    projectId: string,
    word: string,
    ipaOrRespell: string,
    saveToStudio = false,
  ) => call("accept_name_decision", { projectId, word, ipaOrRespell, saveToStudio }),
  previewNameSample: (projectId: string, word: string, phonetic: string) =>
    call("preview_name_sample", { projectId, word, phonetic }),
  verifyFlaggedWords: (projectId: string) => call("verify_flagged_words", { projectId }),
  getEvolutionReport: () => call("get_evolution_report", {}),
  acceptEvolutionHypothesis: (
    hypothesisId: string,
    word: string | null = null,
    ipaOrRespell: string | null = null,
  ) => call("accept_evolution_hypothesis", { hypothesisId, word, ipaOrRespell }),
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
  const answer = await callShell("dialog", "open", body);
  if (answer.ok) return answer.value as string | string[] | null;
  if (answer.status === NO_NATIVE_DIALOG) return askPathInPage(options);
  throw answer.text;
}

/** Shows a message box and returns at once; the page never waits for it to close. */
export function showAlert(message: string): void {
  void callShell("dialog", "message", { message, title: "Quillmere", kind: "info" }).then(
    (answer) => {
      if (!answer.ok && answer.status === NO_NATIVE_DIALOG) window.alert(message);
    },
  );
}

/** Asks OK/Cancel; true only for OK. A box that cannot be shown counts as Cancel. */
export async function askConfirm(message: string): Promise<boolean> {
  const answer = await callShell("dialog", "confirm", {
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

/** Narration, mastering and the check saying their stage and how far they are. */
export function listenWorkProgress(handler: (p: WorkProgress) => void) {
  return listen<WorkProgress>("work-progress", handler);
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
    void callShell("opener", "open_url", { url }).then((answer) => {
      if (!answer.ok && answer.status === NO_NATIVE_DIALOG) window.open(url, "_blank", "noopener");
    });
  };
  window.addEventListener("click", onClick);
  return () => window.removeEventListener("click", onClick);
}
