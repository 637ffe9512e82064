import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, askConfirm, invoke, localFileUrl, openDialog } from "./api";
import { COMMAND_NAMES } from "./commands";
import { pathPromptStore } from "./pathPrompt";
import { installFakeBackend, type FakeBackend } from "./test/fakeBackend";

let backend: FakeBackend;
beforeEach(() => {
  backend = installFakeBackend();
});
afterEach(() => vi.unstubAllGlobals());

const chapter = { id: "c1" } as never;
const party = { id: "" } as never;
const episode = { id: "e1" } as never;
const script = { state: "draft" } as never;
const settings = { output_dir: "/o" } as never;

// Every command of the back end's table: the wire name and the exact argument
// object, optional arguments filled in as null/false/true when not given.
const CASES: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["getSettings", () => api.getSettings(), "get_settings", {}],
  ["updateSettings", () => api.updateSettings(settings), "update_settings", { settings }],
  ["listProjects", () => api.listProjects(), "list_projects", {}],
  [
    "createProject (title, author only)",
    () => api.createProject("T", "A"),
    "create_project",
    { title: "T", author: "A", projectType: null, sourceBookId: null },
  ],
  [
    "createProject (all)",
    () => api.createProject("T", "A", "show", "b1"),
    "create_project",
    { title: "T", author: "A", projectType: "show", sourceBookId: "b1" },
  ],
  ["getProject", () => api.getProject("p"), "get_project", { projectId: "p" }],
  ["deleteProject", () => api.deleteProject("p"), "delete_project", { projectId: "p" }],
  [
    "setSourceBook",
    () => api.setSourceBook("c", null),
    "set_source_book",
    { projectId: "c", sourceBookId: null },
  ],
  [
    "importManuscript",
    () => api.importManuscript("p", "/b.epub"),
    "import_manuscript",
    { projectId: "p", path: "/b.epub" },
  ],
  [
    "importWebArticle",
    () => api.importWebArticle("p", "https://x.y"),
    "import_web_article",
    { projectId: "p", url: "https://x.y" },
  ],
  ["listenSections", () => api.listenSections("p"), "listen_sections", { projectId: "p" }],
  [
    "speakParagraph",
    () => api.speakParagraph("p", "v", "t"),
    "speak_paragraph",
    { projectId: "p", voiceId: "v", text: "t" },
  ],
  [
    "saveAudioCopy",
    () => api.saveAudioCopy("p", "/d"),
    "save_audio_copy",
    { projectId: "p", destDir: "/d" },
  ],
  ["splitChapters", () => api.splitChapters("p"), "split_chapters", { projectId: "p" }],
  ["listChapters", () => api.listChapters("p"), "list_chapters", { projectId: "p" }],
  ["updateChapter", () => api.updateChapter(chapter), "update_chapter", { chapter }],
  [
    "mergeChapters",
    () => api.mergeChapters("p", ["a", "b"]),
    "merge_chapters",
    { projectId: "p", chapterIds: ["a", "b"] },
  ],
  [
    "splitChapterAt",
    () => api.splitChapterAt("c", 12),
    "split_chapter_at",
    { chapterId: "c", charOffset: 12 },
  ],
  ["listVoices", () => api.listVoices(), "list_voices", {}],
  [
    "createVoice (name only)",
    () => api.createVoice("Me"),
    "create_voice",
    { name: "Me", samplePath: null, consent: false },
  ],
  ["deleteVoice", () => api.deleteVoice("v"), "delete_voice", { voiceId: "v" }],
  ["listAudioInputs", () => api.listAudioInputs(), "list_audio_inputs", {}],
  ["enrolmentScript", () => api.enrolmentScript(), "enrolment_script", {}],
  [
    "recordVoiceSample",
    () => api.recordVoiceSample(0),
    "record_voice_sample",
    { deviceIndex: 0, seconds: null },
  ],
  [
    "checkVoiceSample",
    () => api.checkVoiceSample("/t.wav"),
    "check_voice_sample",
    { path: "/t.wav" },
  ],
  ["previewVoice", () => api.previewVoice("v"), "preview_voice", { voiceId: "v", text: null }],
  [
    "cloneFromTake",
    () => api.cloneFromTake("/t.wav"),
    "clone_from_take",
    { takePath: "/t.wav", text: null },
  ],
  ["listCast", () => api.listCast("p"), "list_cast", { projectId: "p" }],
  [
    "setCastAssignment",
    () => api.setCastAssignment("p", "Narrator", "v"),
    "set_cast_assignment",
    { projectId: "p", speaker: "Narrator", voiceId: "v", saveToStudio: false },
  ],
  ["generateChapter", () => api.generateChapter("c"), "generate_chapter", { chapterId: "c" }],
  [
    "switchToPreviousVersion",
    () => api.switchToPreviousVersion("c"),
    "use_previous_version",
    { chapterId: "c" },
  ],
  ["regenerateSpan", () => api.regenerateSpan("s"), "regenerate_span", { spanId: "s" }],
  ["listSpans", () => api.listSpans("c"), "list_spans", { chapterId: "c" }],
  ["masterChapter", () => api.masterChapter("c"), "master_chapter", { chapterId: "c" }],
  ["masterProject", () => api.masterProject("p"), "master_project", { projectId: "p" }],
  ["runAudioLab", () => api.runAudioLab("p"), "run_audio_lab", { projectId: "p" }],
  [
    "fixAudioIssues",
    () => api.fixAudioIssues("/m.mp3", "renormalize"),
    "fix_audio_issues",
    { path: "/m.mp3", action: "renormalize" },
  ],
  [
    "createRetailSample",
    () => api.createRetailSample("p"),
    "create_retail_sample",
    { projectId: "p" },
  ],
  [
    "exportPacks (ACX only)",
    () => api.exportPacks("p", true),
    "export_packs",
    {
      projectId: "p",
      acknowledgeAcxPolicy: true,
      acknowledgeQcFailures: false,
      acknowledgePartialBook: false,
    },
  ],
  ["lastPackExport", () => api.lastPackExport("p"), "last_pack_export", { projectId: "p" }],
  [
    "listRoyaltyParties",
    () => api.listRoyaltyParties("p"),
    "list_royalty_parties",
    { projectId: "p" },
  ],
  ["upsertRoyaltyParty", () => api.upsertRoyaltyParty(party), "upsert_royalty_party", { party }],
  [
    "deleteRoyaltyParty",
    () => api.deleteRoyaltyParty("p", "r"),
    "delete_royalty_party",
    { projectId: "p", partyId: "r" },
  ],
  ["computeRoyalties", () => api.computeRoyalties("p"), "compute_royalties", { projectId: "p" }],
  [
    "exportRoyaltyStatement",
    () => api.exportRoyaltyStatement("p"),
    "export_royalty_statement",
    { projectId: "p" },
  ],
  ["modelStatus", () => api.modelStatus(), "model_status", {}],
  ["wakeVoiceEngine", () => api.wakeVoiceEngine(), "wake_voice_engine", {}],
  ["machineCheck", () => api.machineCheck(), "machine_check", {}],
  [
    "exportDiagnostics (no project)",
    () => api.exportDiagnostics(null),
    "export_diagnostics",
    { projectId: null },
  ],
  [
    "downloadModelPlaceholder",
    () => api.downloadModelPlaceholder("llm"),
    "download_model_placeholder",
    { model: "llm" },
  ],
  ["downloadModel", () => api.downloadModel("whisper"), "download_model", { model: "whisper" }],
  [
    "installNeuralEngine (no argument)",
    () => api.installNeuralEngine(),
    "install_neural_engine",
    { warmModel: true },
  ],
  [
    "getComplianceChecklist",
    () => api.getComplianceChecklist("p"),
    "get_compliance_checklist",
    { projectId: "p" },
  ],
  [
    "openExportFolder (path only)",
    () => api.openExportFolder("/x"),
    "open_export_folder",
    { path: "/x", reveal: false },
  ],
  ["listEpisodes", () => api.listEpisodes("p"), "list_episodes", { projectId: "p" }],
  [
    "createEpisode",
    () => api.createEpisode("p", "Ep"),
    "create_episode",
    { projectId: "p", title: "Ep" },
  ],
  ["updateEpisode", () => api.updateEpisode(episode), "update_episode", { episode }],
  [
    "draftEpisodeAi",
    () => api.draftEpisodeAi("e", "n"),
    "draft_episode_ai",
    { episodeId: "e", notes: "n" },
  ],
  [
    "draftConversationAi",
    () => api.draftConversationAi("p", "angle"),
    "draft_conversation_ai",
    { projectId: "p", angle: "angle", targetMinutes: null },
  ],
  [
    "getConversationScript",
    () => api.getConversationScript("p"),
    "get_conversation_script",
    { projectId: "p" },
  ],
  [
    "saveConversationScript",
    () => api.saveConversationScript(script),
    "save_conversation_script",
    { script },
  ],
  [
    "exportPodcastFeed",
    () => api.exportPodcastFeed("p"),
    "export_podcast_feed",
    { projectId: "p", mediaBaseUrl: null },
  ],
  [
    "createPodcastEpisodeFromChapter",
    () => api.createPodcastEpisodeFromChapter("p", "c"),
    "create_podcast_episode_from_chapter",
    { projectId: "p", chapterId: "c", generateAudio: true },
  ],
  [
    "generateEpisodeAudio",
    () => api.generateEpisodeAudio("e"),
    "generate_episode_audio",
    { episodeId: "e" },
  ],
  ["checkForUpdates", () => api.checkForUpdates(), "check_for_updates", {}],
  ["llmStatus", () => api.llmStatus(), "llm_status", {}],
  [
    "listPronunciations",
    () => api.listPronunciations("p"),
    "list_pronunciations",
    { projectId: "p" },
  ],
  [
    "upsertPronunciation",
    () => api.upsertPronunciation("p", "w", "r"),
    "upsert_pronunciation",
    { projectId: "p", word: "w", ipaOrRespell: "r", saveToStudio: false },
  ],
  ["getStudioLibrary", () => api.getStudioLibrary(), "get_studio_library", {}],
  [
    "upsertStudioLexicon",
    () => api.upsertStudioLexicon("w", "r"),
    "upsert_studio_lexicon",
    { word: "w", ipaOrRespell: "r" },
  ],
  ["deleteStudioLexicon", () => api.deleteStudioLexicon("l"), "delete_studio_lexicon", { id: "l" }],
  [
    "upsertStudioCast",
    () => api.upsertStudioCast("Narrator", "v"),
    "upsert_studio_cast",
    { speaker: "Narrator", voiceId: "v" },
  ],
  ["deleteStudioCast", () => api.deleteStudioCast("s"), "delete_studio_cast", { id: "s" }],
  [
    "importStudioIntoProject",
    () => api.importStudioIntoProject("p"),
    "import_studio_into_project",
    { projectId: "p" },
  ],
  [
    "getFaithfulnessReport",
    () => api.getFaithfulnessReport("p"),
    "get_faithfulness_report",
    { projectId: "p" },
  ],
  ["verifyChapter", () => api.verifyChapter("c"), "verify_chapter", { chapterId: "c" }],
  [
    "regenerateFailingSpans",
    () => api.regenerateFailingSpans("c"),
    "regenerate_failing_spans",
    { chapterId: "c" },
  ],
  ["scanChapterNames", () => api.scanChapterNames("p"), "scan_chapter_names", { projectId: "p" }],
  [
    "acceptNameDecision",
    () => api.acceptNameDecision("p", "w", "r"),
    "accept_name_decision",
    { projectId: "p", word: "w", ipaOrRespell: "r", saveToStudio: false },
  ],
  [
    "previewNameSample",
    () => api.previewNameSample("p", "w", "ph"),
    "preview_name_sample",
    { projectId: "p", word: "w", phonetic: "ph" },
  ],
  [
    "verifyFlaggedWords",
    () => api.verifyFlaggedWords("p"),
    "verify_flagged_words",
    { projectId: "p" },
  ],
  ["getEvolutionReport", () => api.getEvolutionReport(), "get_evolution_report", {}],
  [
    "acceptEvolutionHypothesis",
    () => api.acceptEvolutionHypothesis("h"),
    "accept_evolution_hypothesis",
    { hypothesisId: "h", word: null, ipaOrRespell: null },
  ],
];

describe("api commands", () => {
  it.each(CASES)(
    "%s sends its command with the exact arguments",
    async (_name, call, command, args) => {
      await call().catch(() => {}); // no handlers: only the request matters here
      expect(backend.calls).toEqual([{ command, args }]);
    },
  );

  it("covers every declared command of the back end, each through one method", () => {
    const commands = new Set(CASES.map((c) => c[2]));
    expect([...commands].sort()).toEqual([...COMMAND_NAMES].sort());
    expect(Object.keys(api)).toHaveLength(COMMAND_NAMES.length);
  });
});

describe("invoke answers", () => {
  it("rejects with the back end's error text verbatim, without quotes", async () => {
    backend.handlers.get_project = () => {
      throw "This project was imported from a web link. Use “Save audio”.";
    };
    await expect(invoke("get_project", { projectId: "x" })).rejects.toBe(
      "This project was imported from a web link. Use “Save audio”.",
    );
  });

  it("rejects an unknown command with the dispatcher's text", async () => {
    await expect(api.listSpans("c")).rejects.toBe("Command list_spans not found");
  });

  it("passes a non-JSON failure body on as text and a lost server as a sentence", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("<h1>Bad gateway</h1>", { status: 502 })),
    );
    await expect(api.listProjects()).rejects.toBe("<h1>Bad gateway</h1>");
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))),
    );
    await expect(api.listProjects()).rejects.toBe(
      "Quillmere is not responding. Is it still running?",
    );
  });

  it("asks once for a command the program does not have, then refuses it without a request", async () => {
    backend.handlers.list_cast = () => [];
    for (let i = 0; i < 3; i++) {
      await expect(api.getFaithfulnessReport("p")).rejects.toBe(
        "Command get_faithfulness_report not found",
      );
      await expect(api.listCast("p")).resolves.toEqual([]);
    }
    expect(backend.callsOf("get_faithfulness_report")).toHaveLength(1);
    expect(backend.callsOf("list_cast")).toHaveLength(3);
  });

  it("concurrent first calls of a missing command send one request", async () => {
    const calls = [api.getStudioLibrary(), api.getStudioLibrary(), api.getStudioLibrary()];
    for (const call of calls)
      await expect(call).rejects.toBe("Command get_studio_library not found");
    expect(backend.callsOf("get_studio_library")).toHaveLength(1);
  });

  it("once a command has answered, calls of it run side by side", async () => {
    const held: (() => void)[] = [];
    backend.handlers.list_chapters = () => new Promise((r) => held.push(() => r([])));
    const first = api.listChapters("a");
    await vi.waitFor(() => expect(held).toHaveLength(1));
    held[0]();
    await first;
    const both = [api.listChapters("b"), api.listChapters("c")];
    await vi.waitFor(() => expect(held).toHaveLength(3));
    held.slice(1).forEach((answer) => answer());
    await Promise.all(both);
  });

  it("a request sent as the page goes outlives it, unless its body is too large for that", async () => {
    const inits: RequestInit[] = [];
    const answer = vi.fn(async (_input: string, init?: RequestInit) => {
      inits.push(init ?? {});
      return new Response(String(init?.body ?? "null"), { status: 200 });
    });
    vi.stubGlobal("fetch", answer);
    await api.updateChapter({ id: "c1", text_content: "short" } as never, { keepalive: true });
    await api.updateChapter({ id: "c1", text_content: "é".repeat(40_000) } as never, {
      keepalive: true,
    });
    await api.updateChapter({ id: "c1", text_content: "short" } as never);
    expect(inits.map((i) => i.keepalive)).toEqual([true, false, false]);
  });

  it("a command's own refusal is not taken for a missing command", async () => {
    backend.handlers.get_project = () => {
      throw "Query returned no rows";
    };
    await api.getProject("x").catch(() => {});
    await api.getProject("x").catch(() => {});
    expect(backend.callsOf("get_project")).toHaveLength(2);
  });
});

describe("shell operations", () => {
  it.each([
    ["/home/me/Book one/01.wav", "/asset/%2Fhome%2Fme%2FBook%20one%2F01.wav"],
    ["/tmp/a#b?c&d%e.mp3", "/asset/%2Ftmp%2Fa%23b%3Fc%26d%25e.mp3"],
    ["/srv/Ünïcödé/ch 1.mp3", "/asset/%2Fsrv%2F%C3%9Cn%C3%AFc%C3%B6d%C3%A9%2Fch%201.mp3"],
  ])("localFileUrl(%s) keeps the whole path as one component", (path, url) => {
    expect(localFileUrl(path)).toBe(url);
  });

  it("asks the native open dialog with the full option set", async () => {
    backend.pluginStatus = 200;
    backend.pluginAnswer = "/home/me/book.epub";
    const path = await openDialog({
      filters: [{ name: "Manuscript", extensions: ["txt", "md", "epub", "docx", "pdf"] }],
    });
    expect(path).toBe("/home/me/book.epub");
    expect(backend.pluginCalls).toEqual([
      {
        path: "/plugin/dialog/open",
        body: {
          multiple: false,
          directory: false,
          filters: [{ name: "Manuscript", extensions: ["txt", "md", "epub", "docx", "pdf"] }],
          title: null,
        },
      },
    ]);
  });

  it("falls back to the in-page path box without native dialogs, and cancel gives null", async () => {
    const chosen = openDialog({ directory: true, title: "Choose where to save the audio" });
    await vi.waitFor(() => expect(pathPromptStore.getState().request).not.toBeNull());
    pathPromptStore.getState().request!.resolve("/home/me/out");
    await expect(chosen).resolves.toBe("/home/me/out");

    const cancelled = openDialog({});
    await vi.waitFor(() => expect(pathPromptStore.getState().request).not.toBeNull());
    pathPromptStore.getState().request!.resolve(null);
    await expect(cancelled).resolves.toBeNull();
  });

  it("surfaces a refused open dialog as its refusal text", async () => {
    backend.pluginStatus = 403;
    await expect(openDialog({})).rejects.toBe("refused");
  });

  it.each([
    [200, true, undefined, true],
    [200, false, undefined, false],
    [501, null, true, true],
    [501, null, false, false],
    [403, null, true, false],
  ])(
    "confirm: plugin status %i answering %s (browser says %s) gives %s",
    async (status, answer, browserSays, expected) => {
      backend.pluginStatus = status;
      backend.pluginAnswer = answer;
      const browserConfirm = vi.fn(() => browserSays ?? false);
      vi.stubGlobal("confirm", browserConfirm);
      await expect(askConfirm("Delete it?")).resolves.toBe(expected);
      expect(browserConfirm).toHaveBeenCalledTimes(status === 501 ? 1 : 0);
      expect(backend.pluginCalls[0]).toEqual({
        path: "/plugin/dialog/confirm",
        body: { message: "Delete it?", title: "Quillmere", kind: "warning" },
      });
    },
  );

  it("a plain browser goes straight to its own boxes; after one 501 the page asks no more", async () => {
    // A browser's own confirm reads as native code; the window's stand-in does not.
    const own = vi.fn(() => true);
    vi.stubGlobal("confirm", own.bind(null));
    await expect(askConfirm("Leave?")).resolves.toBe(true);
    expect(backend.pluginCalls).toEqual([]);

    vi.stubGlobal(
      "confirm",
      vi.fn(() => false),
    );
    backend.pluginStatus = 501;
    await askConfirm("One?");
    await askConfirm("Two?");
    expect(backend.pluginCalls.map((c) => c.path)).toEqual(["/plugin/dialog/confirm"]);
  });
});
