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

describe("store actions", () => {
  it("refreshProjects sets all three together, or nothing when one fails", async () => {
    await appStore.getState().refreshProjects();
    expect(appStore.getState()).toMatchObject({
      projects: [project],
      voices: [{ id: "v1" }],
      models: { ffmpeg_available: true },
    });

    appStore.setState(initialData);
    backend.handlers.model_status = () => {
      throw "database is locked";
    };
    await expect(appStore.getState().refreshProjects()).rejects.toBe("database is locked");
    expect(appStore.getState()).toMatchObject({ projects: [], voices: [], models: null });
  });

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
