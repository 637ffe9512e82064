// The actions that moved out of the frame into the store: each reads the state of
// the moment it runs, so these tests change the state between setup and call.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { AppSettings, Project } from "../types";
import { appStore, initialData } from "./index";

let backend: FakeBackend;
const project = { id: "p1", title: "Book", output_dir: null } as unknown as Project;
const exported = { export_dir: "/out/p1", wide_zip: "/out/p1/wide.zip" };

beforeEach(() => {
  appStore.setState(initialData);
  localStorage.clear();
  backend = installFakeBackend({
    list_projects: () => [project],
    list_voices: () => [],
    model_status: () => ({ ffmpeg_available: true }),
    get_project: () => project,
    list_chapters: () => [],
    last_pack_export: () => exported,
    list_episodes: () => [{ id: "e1" }],
    get_conversation_script: () => ({ id: "s1" }),
    list_cast: () => [
      { speaker: "Host", voice_id: "v2" },
      { speaker: "Narrator", voice_id: "v1" },
    ],
    get_faithfulness_report: () => ({ score: 1 }),
  });
});
afterEach(() => vi.unstubAllGlobals());

const settle = () => vi.waitFor(() => expect(backend.calls.length).toBeGreaterThan(0));
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("project work loads", () => {
  it("reads exports, episodes, script and cast, and takes the narrator from the cast", async () => {
    appStore.getState().loadProjectWork("p1", true);
    await settle();
    await flush();
    expect(appStore.getState()).toMatchObject({
      lastExport: exported,
      episodes: [{ id: "e1" }],
      conversation: { id: "s1" },
      narratorVoiceId: "v1",
    });
    expect(appStore.getState().cast).toHaveLength(2);
  });

  it("empties what fails to read, without a banner", async () => {
    for (const c of ["last_pack_export", "list_episodes", "get_conversation_script", "list_cast"]) {
      delete backend.handlers[c];
    }
    appStore.setState({
      lastExport: exported as never,
      episodes: [{ id: "old" }] as never,
      cast: [{ speaker: "Narrator", voice_id: "v1" }] as never,
      narratorVoiceId: "v1",
    });
    appStore.getState().loadProjectWork("p1", false);
    await settle();
    await flush();
    expect(appStore.getState()).toMatchObject({
      lastExport: null,
      episodes: [],
      conversation: null,
      cast: [],
      narratorVoiceId: "",
      error: null,
    });
  });

  const ticked = { acxPolicy: true, qcFailures: true, partialBook: true };
  const unticked = { acxPolicy: false, qcFailures: false, partialBook: false };
  const feedOfP1 = { project_id: "p1", folder: "/f", files_copied: 2, left_out: [], warning: null };
  it.each([
    [
      "another project drops the selected episode, the feed export and the acknowledgements",
      "p1",
      true,
      null,
      null,
      unticked,
    ],
    ["closing the project drops them too", null, true, null, null, unticked],
    ["the same project keeps them", "p1", false, { id: "e9" }, feedOfP1, ticked],
  ])("%s", async (_name, id, changed, episode, feed, acks) => {
    appStore.setState({
      selectedEpisode: { id: "e9" } as never,
      feedExport: feedOfP1,
      acks: ticked,
    });
    appStore.getState().loadProjectWork(id, changed);
    expect(appStore.getState()).toMatchObject({ selectedEpisode: episode, feedExport: feed, acks });
  });

  it("with no project empties episodes, script and export but keeps the cast", () => {
    appStore.setState({
      episodes: [{ id: "e1" }] as never,
      selectedEpisode: { id: "e1" } as never,
      conversation: { id: "s1" } as never,
      lastExport: exported as never,
      cast: [{ speaker: "Narrator", voice_id: "v1" }] as never,
      narratorVoiceId: "v1",
    });
    appStore.getState().loadProjectWork(null, true);
    expect(appStore.getState()).toMatchObject({
      episodes: [],
      selectedEpisode: null,
      conversation: null,
      lastExport: null,
      narratorVoiceId: "v1",
    });
    expect(backend.calls).toEqual([]);
  });

  it("faithfulness is read for a project, empty without one or on failure", async () => {
    appStore.getState().loadFaithfulness("p1");
    await vi.waitFor(() => expect(appStore.getState().faithfulness).toEqual({ score: 1 }));
    appStore.getState().loadFaithfulness(null);
    expect(appStore.getState().faithfulness).toBeNull();

    appStore.setState({ faithfulness: { score: 1 } as never });
    delete backend.handlers.get_faithfulness_report;
    appStore.getState().loadFaithfulness("p1");
    await vi.waitFor(() => expect(appStore.getState().faithfulness).toBeNull());
  });
});

describe("opening a project", () => {
  const other = { id: "p2", title: "Other", output_dir: null } as unknown as Project;

  it("drops the last project's data at once, and says the chapters are read only once they are", async () => {
    let answer: (chapters: unknown[]) => void = () => {};
    backend.handlers.get_project = () => other;
    backend.handlers.list_chapters = () => new Promise((r) => (answer = r));
    appStore.setState({
      project,
      loadedProjectId: "p1",
      chapters: [{ id: "c1" }] as never,
      selectedChapterIds: ["c1"],
      unsavedChapterIds: ["c1"],
    });
    const opening = appStore.getState().selectProject("p2");
    expect(appStore.getState().openingProjectId).toBe("p2");
    await vi.waitFor(() => expect(backend.callsOf("list_chapters")).toHaveLength(1));
    expect(appStore.getState()).toMatchObject({
      project: other,
      chapters: [],
      selectedChapterIds: [],
      unsavedChapterIds: [],
      loadedProjectId: null,
    });
    answer([{ id: "d1" }]);
    await opening;
    expect(appStore.getState()).toMatchObject({
      chapters: [{ id: "d1" }],
      loadedProjectId: "p2",
      openingProjectId: null,
    });
  });

  it("an answer read for a project no longer open is dropped", async () => {
    let answer: (chapters: unknown[]) => void = () => {};
    backend.handlers.list_chapters = () => new Promise((r) => (answer = r));
    appStore.setState({ project, loadedProjectId: "p1", chapters: [{ id: "c1" }] as never });
    const reading = appStore.getState().reloadProjectData();
    await vi.waitFor(() => expect(backend.callsOf("list_chapters")).toHaveLength(1));
    appStore.setState({ project: other, chapters: [], loadedProjectId: null });
    answer([{ id: "c1" }, { id: "c2" }]);
    await reading;
    expect(appStore.getState()).toMatchObject({ chapters: [], loadedProjectId: null });
  });

  it("an import waits until the book's chapters are read: it would split on a guess", async () => {
    appStore.setState({ project, loadedProjectId: null, chapters: [] });
    await appStore.getState().importFile("/home/ann/Salt.docx");
    expect(appStore.getState().error).toBe(
      "Error: This book is still opening. Import again once its chapters are shown.",
    );
    expect(backend.callsOf("import_manuscript")).toHaveLength(0);
  });
});

describe("user actions read the state of the moment they run", () => {
  it("castNarrator saves for every book only when the switch is on at the time", async () => {
    backend.handlers.set_cast_assignment = () => ({});
    appStore.setState({ project });
    appStore.getState().setSaveNarratorToStudio(false);
    await appStore.getState().castNarrator("v7");
    expect(backend.callsOf("set_cast_assignment")[0].args).toEqual({
      projectId: "p1",
      speaker: "Narrator",
      voiceId: "v7",
      saveToStudio: false,
    });
    expect(appStore.getState()).toMatchObject({ narratorVoiceId: "v7", busy: null });
    expect(appStore.getState().cast).toHaveLength(2);
  });

  it("castNarrator does nothing without a voice or a project", async () => {
    await appStore.getState().castNarrator("v7");
    appStore.setState({ project });
    await appStore.getState().castNarrator("");
    expect(backend.callsOf("set_cast_assignment")).toHaveLength(0);
  });

  it("exportAllPacks sends the acknowledgements ticked at the time and falls back to the folder", async () => {
    backend.handlers.export_packs = () => exported;
    backend.handlers.open_export_folder = ({ reveal }) => {
      if (reveal) throw "No file manager";
      return null;
    };
    appStore.setState({ project });
    appStore.getState().setAcks({ acxPolicy: true });
    appStore.getState().setAcks({ partialBook: true });
    await appStore.getState().exportAllPacks();
    expect(backend.callsOf("export_packs")[0].args).toEqual({
      projectId: "p1",
      acknowledgeAcxPolicy: true,
      acknowledgeQcFailures: false,
      acknowledgePartialBook: true,
    });
    expect(backend.callsOf("open_export_folder").map((c) => c.args)).toEqual([
      { path: "/out/p1/wide.zip", reveal: true },
      { path: "/out/p1", reveal: false },
    ]);
    expect(appStore.getState()).toMatchObject({ lastExport: exported, error: null });
  });

  it.each([
    [
      "with no project open",
      null,
      "https://example.com/a",
      "Error: Open or create a project first.",
    ],
    [
      "with text that is not one link",
      project,
      "two words",
      "Error: Paste the link to one article, like https://example.com/essays/a-long-read.",
    ],
  ])("importLink refuses %s in the page's own words", async (_name, open, link, banner) => {
    appStore.setState({ project: open, linkForm: { open: true, text: link } });
    await appStore.getState().importLink(link);
    expect(appStore.getState()).toMatchObject({
      error: banner,
      linkForm: { open: true, text: link },
      tab: "projects",
    });
    expect(backend.callsOf("import_web_article")).toHaveLength(0);
  });

  it("importLink trims the link, splits a book without chapters, closes the form and shows the manuscript", async () => {
    backend.handlers.import_web_article = () => project;
    backend.handlers.split_chapters = () => ({ chapters: [{}, {}], method: "heuristic" });
    appStore.setState({
      project,
      loadedProjectId: "p1",
      linkForm: { open: true, text: " https://example.com/a " },
    });
    await appStore.getState().importLink(" https://example.com/a ");
    expect(backend.callsOf("import_web_article")[0].args).toEqual({
      projectId: "p1",
      url: "https://example.com/a",
    });
    expect(backend.callsOf("split_chapters")).toHaveLength(1);
    expect(appStore.getState()).toMatchObject({
      linkForm: { open: false, text: "" },
      tab: "manuscript",
      error: null,
      manuscriptNote: { projectId: "p1", text: "Split into 2 chapters — found by heuristic." },
    });
  });

  it("an import into a book with chapters keeps them and says the new text waits for Split", async () => {
    backend.handlers.import_manuscript = () => project;
    appStore.setState({ project, chapters: [{ id: "c1" } as never], loadedProjectId: "p1" });
    await appStore.getState().importFile("/home/ann/Salt.docx");
    expect(backend.callsOf("split_chapters")).toHaveLength(0);
    expect(appStore.getState()).toMatchObject({
      tab: "manuscript",
      error: null,
      manuscriptNote: { projectId: "p1", text: "New text imported — press Split to use it." },
    });
  });

  it("createProject sends the form as it is when Continue is pressed", async () => {
    backend.handlers.create_project = () => ({ ...project, id: "new" });
    backend.handlers.get_studio_library = () => ({ lexicon: [] });
    appStore.getState().setNewProject({ open: true, title: "Draft" });
    appStore.getState().setNewProject({ title: "Final", author: "Ada", type: "show" });
    await appStore.getState().createProject();
    expect(backend.callsOf("create_project")[0].args).toEqual({
      title: "Final",
      author: "Ada",
      projectType: "show",
      sourceBookId: null,
    });
    expect(appStore.getState()).toMatchObject({
      newProject: { open: false, title: "", author: "", type: "show" },
      tab: "episodes",
    });
  });

  it("createProject's refusal shows inside the dialog, which keeps its fields, and goes on the next try", async () => {
    let refuse = true;
    backend.handlers.create_project = () => {
      if (refuse) throw "Permission denied (os error 13)";
      return { ...project, id: "new" };
    };
    backend.handlers.get_studio_library = () => ({ lexicon: [] });
    appStore.getState().setNewProject({ open: true, title: "Kept" });
    await appStore.getState().createProject();
    expect(appStore.getState()).toMatchObject({
      newProject: { open: true, title: "Kept", error: "Permission denied (os error 13)" },
      error: null,
      busy: null,
    });
    refuse = false;
    const creating = appStore.getState().createProject();
    expect(appStore.getState().newProject.error).toBeNull();
    await creating;
    expect(appStore.getState().newProject).toMatchObject({ open: false, error: null });
  });

  it("saveSettings stores the edits made up to the click and shows what the back end kept", async () => {
    const stored = { output_dir: "/kept", feed_media_base_url: "https://m.example.com" };
    backend.handlers.get_settings = () => ({ output_dir: "/a", feed_media_base_url: null });
    backend.handlers.update_settings = () => stored;
    backend.handlers.llm_status = () => {
      throw "llm down";
    };
    appStore.setState({ llm: { available: true } as never });
    appStore.getState().setSettings({ output_dir: "/a", feed_media_base_url: null } as AppSettings);
    appStore.getState().editSettings({ output_dir: "/b" });
    await appStore.getState().saveSettings();
    expect(backend.callsOf("update_settings")[0].args.settings).toEqual({
      output_dir: "/b",
      feed_media_base_url: null,
    });
    expect(appStore.getState()).toMatchObject({
      settings: stored,
      settingsEdited: [],
      settingsSaved: true,
      feedMediaUrl: "https://m.example.com",
      llm: { available: true },
      error: null,
    });
    expect(backend.callsOf("list_projects")).toHaveLength(1);
  });

  // The page read the settings at start; a project opened since changed the stored
  // last project, and a save of other fields must not put the old one back.
  it("a refused save is said beside the save button, not in the banner, and edits stay", async () => {
    backend.handlers.get_settings = () => ({ output_dir: "/a" });
    backend.handlers.update_settings = () => {
      throw "The output folder /proc/x cannot be created";
    };
    appStore.getState().setSettings({ output_dir: "/a" } as AppSettings);
    appStore.getState().editSettings({ output_dir: "/proc/x" });
    await appStore.getState().saveSettings();
    expect(appStore.getState()).toMatchObject({
      settingsError: "The output folder /proc/x cannot be created",
      error: null,
      settings: { output_dir: "/proc/x" },
      settingsSaved: false,
    });
  });

  it("saveSettings sends only the fields edited, over the settings as they are now", async () => {
    const atStart = { output_dir: "/a", feed_disclosure: null, last_project_id: "old" };
    const now = { output_dir: "/a", feed_disclosure: null, last_project_id: "opened-since" };
    backend.handlers.get_settings = () => now;
    backend.handlers.update_settings = ({ settings }) => settings;
    backend.handlers.llm_status = () => ({});
    appStore.getState().setSettings(atStart as unknown as AppSettings);
    appStore.getState().editSettings({ feed_disclosure: "Read by a synthetic voice." });
    await appStore.getState().saveSettings();
    expect(backend.callsOf("update_settings")[0].args.settings).toEqual({
      output_dir: "/a",
      feed_disclosure: "Read by a synthetic voice.",
      last_project_id: "opened-since",
    });
  });

  it("an edit typed while the save is under way stays an edit", async () => {
    let answer!: () => void;
    backend.handlers.get_settings = () => ({ output_dir: "/a", feed_disclosure: null });
    backend.handlers.update_settings = ({ settings }) =>
      new Promise((r) => (answer = () => r(settings)));
    backend.handlers.llm_status = () => ({});
    appStore.getState().setSettings({ output_dir: "/a", feed_disclosure: null } as AppSettings);
    appStore.getState().editSettings({ output_dir: "/b" });
    const saving = appStore.getState().saveSettings();
    await vi.waitFor(() => expect(backend.callsOf("update_settings")).toHaveLength(1));
    appStore.getState().editSettings({ feed_disclosure: "Late." });
    answer();
    await saving;
    expect(appStore.getState()).toMatchObject({
      settings: { output_dir: "/b", feed_disclosure: "Late." },
      settingsEdited: ["feed_disclosure"],
    });
  });

  it("editing settings before they are read changes nothing", () => {
    appStore.getState().editSettings({ output_dir: "/b" });
    expect(appStore.getState().settings).toBeNull();
  });

  it("runSetup leaves the back end's sentence in the banner after re-reading the status", async () => {
    await appStore.getState().runSetup("Downloading", async () => "Model ready.");
    expect(appStore.getState()).toMatchObject({
      busy: null,
      error: "Model ready.",
      models: { ffmpeg_available: true },
    });
  });
});

it("rail navigation closes the episode editor; a screen's own link leaves it open", () => {
  const { setEpisodeEditorOpen, setTab, navigate } = appStore.getState();
  setEpisodeEditorOpen(true);
  setTab("studio");
  expect(appStore.getState()).toMatchObject({ tab: "studio", episodeEditorOpen: true });
  navigate("lab");
  expect(appStore.getState()).toMatchObject({ tab: "lab", episodeEditorOpen: false });
});
