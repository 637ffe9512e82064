import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appStore, initialData, runAction } from "./store";
import { installFakeBackend, type FakeBackend } from "./test/fakeBackend";

let backend: FakeBackend;
const project = { id: "p1", title: "Book" };

beforeEach(() => {
  appStore.setState(initialData);
  backend = installFakeBackend({
    list_projects: () => [project],
    list_voices: () => [{ id: "v1" }],
    model_status: () => ({ ffmpeg_available: true }),
    get_project: ({ projectId }) => {
      if (projectId !== "p1") throw "Query returned no rows";
      return project;
    },
    list_chapters: () => [{ id: "c1" }],
    run_audio_lab: () => [{ path: "/m.mp3" }],
    get_compliance_checklist: () => [{ id: "policy-acx" }],
    list_royalty_parties: () => [{ id: "r1" }],
    compute_royalties: () => ({ total_finished_hours: 1, lines: [] }),
  });
});
afterEach(() => vi.unstubAllGlobals());

describe("runAction", () => {
  it("holds the busy label while the action runs and clears an old banner at the start", async () => {
    appStore.setState({ error: "old failure" });
    let finish!: () => void;
    const running = runAction("Saving settings", () => new Promise<void>((r) => (finish = r)));
    expect(appStore.getState().busy).toBe("Saving settings");
    expect(appStore.getState().error).toBeNull();
    finish();
    await running;
    expect(appStore.getState().busy).toBeNull();
  });

  it.each([
    [
      "a back-end refusal shows verbatim",
      "Cannot delete stock voices",
      "Cannot delete stock voices",
    ],
    [
      "the page's own refusal shows with Error: in front",
      new Error("Open or create a project first."),
      "Error: Open or create a project first.",
    ],
  ])("%s", async (_name, failure, banner) => {
    await runAction("Working", async () => {
      throw failure;
    });
    expect(appStore.getState()).toMatchObject({ busy: null, error: banner });
  });
});

describe("overlapping actions", () => {
  it("the label stays the oldest running one until the last ends", async () => {
    const finish: Record<string, () => void> = {};
    const hold = (name: string) => () => new Promise<void>((r) => (finish[name] = r));
    const install = runAction("Setting up", hold("install"));
    const open = runAction("Opening", hold("open"));
    expect(appStore.getState()).toMatchObject({ busy: "Setting up" });
    expect(appStore.getState().running.map((r) => r.label)).toEqual(["Setting up", "Opening"]);

    finish.open();
    await open;
    expect(appStore.getState().busy).toBe("Setting up");
    expect(appStore.getState().running).toHaveLength(1);

    const again = runAction("Opening", hold("again"));
    finish.install();
    await install;
    expect(appStore.getState().busy).toBe("Opening");
    finish.again();
    await again;
    expect(appStore.getState()).toMatchObject({ busy: null, running: [] });
  });

  it("a failure goes where the action asks, else to the banner", async () => {
    const shown: string[] = [];
    await runAction(
      "Creating project",
      async () => {
        throw "Permission denied (os error 13)";
      },
      { onError: (text) => shown.push(text) },
    );
    expect(shown).toEqual(["Permission denied (os error 13)"]);
    expect(appStore.getState().error).toBeNull();
  });
});

describe("store actions", () => {
  it("refreshProjects sets the list and voices together, then the status, which they never wait for", async () => {
    let answer!: () => void;
    backend.handlers.model_status = () =>
      new Promise((r) => (answer = () => r({ ffmpeg_available: true })));
    const refreshing = appStore.getState().refreshProjects();
    await vi.waitFor(() => expect(backend.callsOf("model_status")).toHaveLength(1));
    expect(appStore.getState()).toMatchObject({
      projects: [project],
      projectsLoaded: true,
      voices: [{ id: "v1" }],
      models: null,
    });
    expect(backend.calls.map((c) => c.command)).toEqual([
      "list_projects",
      "list_voices",
      "model_status",
    ]);
    answer();
    await refreshing;
    expect(appStore.getState().models).toEqual({ ffmpeg_available: true });
  });

  it.each([
    ["the list", "list_projects", { projects: [], voices: [], projectsLoaded: false }],
    ["the voices", "list_voices", { projects: [], voices: [], projectsLoaded: false }],
    ["the status", "model_status", { projects: [project], voices: [{ id: "v1" }], models: null }],
  ])(
    "refreshProjects fails when %s fails, keeping only what came before",
    async (_n, command, kept) => {
      backend.handlers[command] = () => {
        throw "database is locked";
      };
      await expect(appStore.getState().refreshProjects()).rejects.toBe("database is locked");
      expect(appStore.getState()).toMatchObject(kept);
    },
  );

  it("selectProject opens the project and reads its data", async () => {
    appStore.setState({ selectedChapterIds: ["old"] });
    await appStore.getState().selectProject("p1");
    expect(appStore.getState()).toMatchObject({
      project,
      chapters: [{ id: "c1" }],
      reports: [{ path: "/m.mp3" }],
      compliance: [{ id: "policy-acx" }],
      parties: [{ id: "r1" }],
      statement: { total_finished_hours: 1 },
      selectedChapterIds: [],
    });
  });

  it("selectProject of an unknown id fails and leaves the open project as it was", async () => {
    await appStore.getState().selectProject("p1");
    await expect(appStore.getState().selectProject("gone")).rejects.toBe("Query returned no rows");
    expect(appStore.getState().project).toEqual(project);
  });

  it("reloadProjectData falls back for the derived data but not for the chapters", async () => {
    for (const c of [
      "run_audio_lab",
      "get_compliance_checklist",
      "list_royalty_parties",
      "compute_royalties",
    ]) {
      delete backend.handlers[c];
    }
    await appStore.getState().selectProject("p1");
    expect(appStore.getState()).toMatchObject({
      chapters: [{ id: "c1" }],
      reports: [],
      compliance: [],
      parties: [],
      statement: null,
    });

    backend.handlers.run_audio_lab = () => [{ path: "/new.mp3" }];
    backend.handlers.list_chapters = () => {
      throw "database is locked";
    };
    await expect(appStore.getState().reloadProjectData()).rejects.toBe("database is locked");
    expect(appStore.getState()).toMatchObject({ chapters: [{ id: "c1" }], reports: [] });
  });

  it("a chapter's row follows the store: each stage its work begins reads the chapters again", async () => {
    await appStore.getState().selectProject("p1");
    backend.handlers.list_chapters = () => [
      { id: "c1", state: "generated", audio_raw_path: "/a.wav" },
    ];
    const before = backend.callsOf("list_chapters").length;
    const report = (stage: "speaking" | "checking" | "confirming", fraction: number) =>
      appStore.getState().setWork({ work: "narration", id: "c1", stage, fraction });
    report("speaking", 0);
    report("speaking", 1);
    report("checking", 0);
    report("checking", 0.4);
    report("checking", 0.9);
    report("confirming", 0);
    await vi.waitFor(() =>
      expect(appStore.getState().chapters).toEqual([
        { id: "c1", state: "generated", audio_raw_path: "/a.wav" },
      ]),
    );
    expect(backend.callsOf("list_chapters")).toHaveLength(before + 3);
    expect(appStore.getState().work.c1).toMatchObject({ stage: "confirming", fraction: 0 });
  });

  it("selectProject without an id closes the project but keeps the lists", async () => {
    await appStore.getState().refreshProjects();
    await appStore.getState().selectProject("p1");
    await appStore.getState().selectProject(null);
    expect(appStore.getState()).toMatchObject({
      project: null,
      chapters: [],
      reports: [],
      compliance: [],
      parties: [],
      statement: null,
      projects: [project],
      voices: [{ id: "v1" }],
    });
  });

  it("toggleChapter ticks and unticks in order", () => {
    const { toggleChapter } = appStore.getState();
    toggleChapter("a");
    toggleChapter("b");
    toggleChapter("a");
    expect(appStore.getState().selectedChapterIds).toEqual(["b"]);
  });
});
