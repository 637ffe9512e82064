import {
  act,
  cleanup,
  configure,
  fireEvent,
  render,
  screen,
  waitFor,
  within,
} from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useLayoutEffect, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { MainView, lazyScreen } from "./MainView";
// The screens load lazily; loaded here first, they arrive within the queries' wait,
// which is longer than the default for a machine busy with other work.
import "./screens/ProjectsScreen";
import "./screens/SettingsScreen";

configure({ asyncUtilTimeout: 5000 });
import { PROJECT_TYPES_KEY } from "./logic/tabs";
import { appStore, initialData } from "./store";
import { installFakeBackend, type FakeBackend } from "./test/fakeBackend";
import type { AppSettings, Project } from "./types";

const mkProject = (id: string, title: string, type = "book"): Project => ({
  id,
  title,
  author: "Ada",
  source_path: null,
  source_format: null,
  status: "draft",
  output_dir: null,
  project_type: type,
  source_book_id: null,
  created_at: "",
  updated_at: "",
});

const baseSettings: AppSettings = {
  output_dir: "/data/exports",
  default_channels: "mono",
  target_rms_db: -20,
  peak_ceiling_db: -3,
  noise_floor_db: -60,
  llm_model_path: null,
  tts_model: "nano",
  use_gpu: true,
  sidecar_port: 18765,
  helvaner_base_url: null,
  helvaner_api_key: "hv-secret",
  helvaner_model: null,
  feed_media_base_url: null,
  feed_disclosure: "Synthetic narration.",
  last_project_id: null,
  normalize_text: true,
};

let backend: FakeBackend;
let projects: Project[];
let settings: AppSettings;

beforeEach(() => {
  appStore.setState(initialData);
  localStorage.clear();
  projects = [mkProject("p1", "The Salt Road")];
  settings = { ...baseSettings };
  backend = installFakeBackend({
    list_projects: () => projects,
    list_voices: () => [],
    model_status: () => ({
      ffmpeg_available: true,
      supports_cloning: true,
      models_dir: "/data/models",
    }),
    get_settings: () => settings,
    update_settings: ({ settings: s }) => (settings = s as AppSettings),
    get_project: ({ projectId }) => {
      const p = projects.find((x) => x.id === projectId);
      if (!p) throw "Query returned no rows";
      return p;
    },
    list_chapters: () => [],
    delete_project: ({ projectId }) => {
      projects = projects.filter((p) => p.id !== projectId);
      return null;
    },
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function startUp() {
  render(<MainView />);
  await screen.findByText("1 in library");
}

const header = () => within(document.querySelector(".qlm-header") as HTMLElement);

describe("error banner", () => {
  it("shows a back-end refusal word for word and goes on dismiss", async () => {
    backend.handlers.open_export_folder = () => {
      throw "Path does not exist";
    };
    await startUp();
    fireEvent.click(header().getByRole("button", { name: "Open library folder" }));
    const banner = await screen.findByRole("alert");
    expect(banner.querySelector(".qlm-banner-text")?.textContent).toBe("Path does not exist");
    expect(backend.callsOf("open_export_folder")[0].args).toEqual({ path: "/data", reveal: false });
    fireEvent.click(within(banner).getByRole("button", { name: "dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a manuscript dropped with no project open is refused in the page's own words", async () => {
    await startUp();
    act(() => backend.emit("file-drop", { paths: ["/home/me/cover.png", "/home/me/Book.EPUB"] }));
    const banner = await screen.findByRole("alert");
    expect(banner.querySelector(".qlm-banner-text")?.textContent).toBe(
      "Error: Open or create a book first, then drop its manuscript here.",
    );
    expect(backend.callsOf("import_manuscript")).toHaveLength(0);
  });
});

it("shows the busy label in the header and the task column while an action runs", async () => {
  let finish!: (v: null) => void;
  backend.handlers.open_export_folder = () => new Promise((r) => (finish = r));
  await startUp();
  fireEvent.click(header().getByRole("button", { name: "Open library folder" }));
  expect(await header().findByRole("status")).toHaveProperty(
    "textContent",
    "Opening library folder…",
  );
  expect(document.querySelector(".qlm-task-row")?.textContent).toBe("Opening library folder…");
  await act(async () => finish(null));
  await waitFor(() => expect(header().queryByRole("status")).toBeNull());
  expect(document.querySelector(".qlm-task-row")?.textContent).toBe("Idle100%");
});

describe("start-up", () => {
  it("reopens the last project", async () => {
    settings.last_project_id = "p1";
    await startUp();
    await waitFor(() =>
      expect(document.querySelector(".qlm-chip-title")?.textContent).toBe("The Salt Road"),
    );
    expect(document.querySelector(".qlm-chip-line")?.textContent).toBe("Ada · — chapters");
  });

  it("a last project that was deleted opens nothing and shows no banner", async () => {
    settings.last_project_id = "deleted";
    await startUp();
    await waitFor(() => expect(backend.callsOf("get_project")).toHaveLength(1));
    expect(document.querySelector(".qlm-chip-title")?.textContent).toBe("No project");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a quiet loading state until the list answers, never the empty hint", async () => {
    let answer!: () => void;
    backend.handlers.list_projects = () => new Promise((r) => (answer = () => r(projects)));
    render(<MainView />);
    await screen.findByText("Reading your projects…");
    expect(screen.queryByText(/No projects yet/)).toBeNull();
    expect(screen.queryByText(/in library/)).toBeNull();
    await act(async () => answer());
    await screen.findByText("1 in library");
    expect(screen.queryByText("Reading your projects…")).toBeNull();
  });

  it("a failed background read leaves one line in the console and no banner", async () => {
    backend.handlers.machine_check = () => {
      throw "statvfs failed";
    };
    await startUp();
    await waitFor(() =>
      expect(backend.warnings).toContain(
        "Quillmere: reading the machine check failed: statvfs failed",
      ),
    );
    expect(backend.warnings.filter((w) => w.includes("machine check"))).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed project list shows in the banner", async () => {
    backend.handlers.list_projects = () => {
      throw "database disk image is malformed";
    };
    render(<MainView />);
    expect((await screen.findByRole("alert")).textContent).toContain(
      "database disk image is malformed",
    );
  });
});

describe("deleting a project", () => {
  it("does nothing when the confirmation is declined", async () => {
    vi.stubGlobal(
      "confirm",
      vi.fn(() => false),
    );
    await startUp();
    fireEvent.click(screen.getByRole("button", { name: "Delete The Salt Road" }));
    await waitFor(() =>
      expect(window.confirm).toHaveBeenCalledWith(
        "Delete “The Salt Road” and all of its audio? This cannot be undone.",
      ),
    );
    expect(backend.callsOf("delete_project")).toHaveLength(0);
    expect(screen.getByText("The Salt Road", { selector: ".qlm-card-title" })).toBeTruthy();
  });

  it("closes the project when the open one is deleted", async () => {
    vi.stubGlobal(
      "confirm",
      vi.fn(() => true),
    );
    settings.last_project_id = "p1";
    await startUp();
    await waitFor(() =>
      expect(document.querySelector(".qlm-chip-title")?.textContent).toBe("The Salt Road"),
    );
    fireEvent.click(screen.getByRole("button", { name: "Delete The Salt Road" }));
    await screen.findByText(
      "No projects yet. Create a book, a podcast show, or a conversation about a book.",
    );
    expect(backend.callsOf("delete_project")[0].args).toEqual({ projectId: "p1" });
    expect(document.querySelector(".qlm-chip-title")?.textContent).toBe("No project");
    expect(appStore.getState().project).toBeNull();
  });
});

describe("creating projects", () => {
  it.each([
    [
      "",
      "Untitled",
      "book",
      "Manuscript",
      "Manuscript Voices Studio Conversation Audio Lab Compliance Royalties Export Feed",
    ],
    [
      "  ",
      "  ",
      "show",
      "Episodes",
      "Episodes Voices Studio Audio Lab Disclosure Co-host split Feed",
    ],
  ])("title %j is sent as %j; a %s lands on %s", async (typed, sent, type, landing, rail) => {
    backend.handlers.create_project = ({ title, author, projectType }) => {
      const p = mkProject("new", String(title), String(projectType));
      p.author = String(author);
      projects = [p, ...projects];
      return p;
    };
    await startUp();
    fireEvent.click(header().getByRole("button", { name: "New project" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByPlaceholderText("Title"), { target: { value: typed } });
    if (type === "show")
      fireEvent.click(within(dialog).getByRole("radio", { name: /Podcast show/ }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Continue" }));

    await waitFor(() => expect(header().getByRole("heading").textContent).toBe(landing));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(backend.callsOf("create_project")[0].args).toEqual({
      title: sent,
      author: "",
      projectType: type,
      sourceBookId: null,
    });
    expect(JSON.parse(localStorage.getItem(PROJECT_TYPES_KEY)!)).toEqual({ new: type });
    const railLabels = [...document.querySelectorAll(".qlm-nav .qlm-nav-label")].map(
      (e) => e.textContent,
    );
    expect(railLabels.join(" ")).toBe(`Projects ${rail}`);
  });

  it("a refused create keeps the dialog open with its fields", async () => {
    backend.handlers.create_project = () => {
      throw "Permission denied (os error 13)";
    };
    await startUp();
    fireEvent.click(header().getByRole("button", { name: "New project" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByPlaceholderText("Title"), { target: { value: "Kept" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
    expect((await screen.findByRole("alert")).textContent).toContain(
      "Permission denied (os error 13)",
    );
    expect(
      (within(screen.getByRole("dialog")).getByPlaceholderText("Title") as HTMLInputElement).value,
    ).toBe("Kept");
  });
});

describe("settings", () => {
  it("saves emptied optional fields as null and keeps the key in a password field", async () => {
    backend.handlers.llm_status = () => ({ available: false });
    await startUp();
    fireEvent.click(screen.getAllByRole("button", { name: "Settings" }).at(-1)!);
    const disclosure = await screen.findByPlaceholderText("Synthetic narration.");
    fireEvent.change(disclosure, { target: { value: "" } });
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    const key = screen.getByPlaceholderText("hv-…") as HTMLInputElement;
    expect(key.type).toBe("password");
    expect(key.value).toBe("hv-secret");
    fireEvent.click(screen.getByRole("button", { name: "Save settings" }));

    await waitFor(() => expect(backend.callsOf("update_settings")).toHaveLength(1));
    expect(backend.callsOf("update_settings")[0].args.settings).toEqual({
      ...baseSettings,
      feed_disclosure: null,
      normalize_text: false,
    });
    await waitFor(() => expect(backend.callsOf("llm_status").length).toBeGreaterThanOrEqual(2));
  });
});

it("polls fast while an installed engine wakes, once more after it answers, then slowly", async () => {
  vi.useFakeTimers();
  try {
    let cloning = false;
    backend.handlers.model_status = () => ({
      ffmpeg_available: true,
      neural_engine_installed: true,
      supports_cloning: cloning,
    });
    backend.handlers.wake_voice_engine = () => {
      cloning = true;
      return { ffmpeg_available: true, neural_engine_installed: true, supports_cloning: true };
    };
    render(<MainView />);
    const polls = () =>
      backend.calls
        .filter((c) => c.command === "wake_voice_engine" || c.command === "model_status")
        .map((c) => c.command);
    await vi.advanceTimersByTimeAsync(0);
    expect(polls()).toEqual(["model_status"]); // the start-up refresh, not the poll
    await vi.advanceTimersByTimeAsync(2999);
    expect(polls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls().slice(1)).toEqual(["wake_voice_engine"]);
    await vi.advanceTimersByTimeAsync(4000); // waking was true when that run began
    expect(polls().slice(1)).toEqual(["wake_voice_engine", "model_status"]);
    await vi.advanceTimersByTimeAsync(29999);
    expect(polls()).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls().slice(1)).toEqual(["wake_voice_engine", "model_status", "model_status"]);
  } finally {
    cleanup();
    vi.useRealTimers();
  }
});

describe("dropping a manuscript on an open book", () => {
  it.each([
    [
      "a book without chapters is split after the import",
      [],
      ["import_manuscript", "split_chapters"],
    ],
    [
      "a book with chapters is not split again",
      [{ id: "c1", title: "One", state: "split", text_content: "One." }],
      ["import_manuscript"],
    ],
  ])("%s", async (_name, chapters, expected) => {
    settings.last_project_id = "p1";
    backend.handlers.list_chapters = () => chapters;
    backend.handlers.import_manuscript = () => projects[0];
    backend.handlers.split_chapters = () => ({ chapters: [{}, {}], method: "heuristic" });
    await startUp();
    await waitFor(() => expect(appStore.getState().chapters).toEqual(chapters));
    act(() =>
      backend.emit("file-drop", {
        paths: ["/home/me/notes.jpg", "/home/me/Salt.docx", "/home/me/b.txt"],
      }),
    );
    await waitFor(() => expect(header().getByRole("heading").textContent).toBe("Manuscript"));
    expect(
      backend.calls.filter(
        (c) => c.command === "import_manuscript" || c.command === "split_chapters",
      ),
    ).toEqual(
      expected.map((command) => ({
        command,
        args:
          command === "import_manuscript"
            ? { projectId: "p1", path: "/home/me/Salt.docx" }
            : { projectId: "p1" },
      })),
    );
  });
});

// The browser holds at most six connections to the program and the event stream keeps
// one: repeated reads must not pile up while the back end is slow to answer.
it("keeps one status poll and one machine check in flight while the back end is slow", async () => {
  vi.useFakeTimers();
  try {
    const held: (() => void)[] = [];
    const hold = <T,>(value: T) => new Promise<T>((resolve) => held.push(() => resolve(value)));
    backend.handlers.model_status = () => ({
      ffmpeg_available: true,
      neural_engine_installed: true,
      supports_cloning: false,
    });
    backend.handlers.wake_voice_engine = () =>
      hold({ ffmpeg_available: true, neural_engine_installed: true, supports_cloning: false });
    backend.handlers.machine_check = () =>
      hold({
        apple_silicon: false,
        ram_bytes: 0,
        free_disk_bytes: null,
        install_problems: [],
        warnings: [],
      });
    render(<MainView />);
    await vi.advanceTimersByTimeAsync(0);
    const count = (name: string) => backend.callsOf(name).length;
    expect(count("machine_check")).toBe(1);

    // A minute of a pending wake: no second one.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(count("wake_voice_engine")).toBe(1);

    // A run of tab changes while the first check is pending asks for one more, after it.
    for (const tab of ["Manuscript", "Voices", "Studio", "Settings"]) {
      const where = tab === "Settings" ? ".qlm-rail-foot" : ".qlm-nav";
      fireEvent.click(
        within(document.querySelector(where) as HTMLElement).getByRole("button", { name: tab }),
      );
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(count("machine_check")).toBe(1);
    held.splice(0).forEach((release) => release());
    await vi.advanceTimersByTimeAsync(0);
    expect(count("machine_check")).toBe(2);
    expect(count("wake_voice_engine")).toBe(1);
    // The wake answered: the next one comes 4 s later.
    await vi.advanceTimersByTimeAsync(4000);
    expect(count("wake_voice_engine")).toBe(2);
  } finally {
    cleanup();
    vi.useRealTimers();
  }
});

describe("the Studio's header button for a show", () => {
  const episode = (id: string) => ({ id, project_id: "s1", title: id, script_json: "" });

  it.each([
    ["no episode", [], null, "Write a script first", null],
    ["no episode chosen: the first one", ["e1", "e2"], null, "Generate episode audio", "e1"],
    ["the chosen episode", ["e1", "e2"], "e2", "Generate episode audio", "e2"],
  ])("%s", async (_n, ids, chosen, label, narrated) => {
    const list = ids.map(episode);
    Object.assign(backend.handlers, {
      list_episodes: () => list,
      generate_episode_audio: ({ episodeId }: Record<string, unknown>) =>
        episode(String(episodeId)),
    });
    await startUp();
    // Opening a project clears the chosen episode, so the choice comes after.
    act(() =>
      appStore.setState({ project: mkProject("s1", "Night Shift", "show"), tab: "studio" }),
    );
    act(() =>
      appStore.setState({
        episodes: list as never,
        selectedEpisode: (list.find((e) => e.id === chosen) ?? null) as never,
      }),
    );
    const button = await header().findByRole("button", { name: label });
    expect(button.hasAttribute("disabled")).toBe(narrated === null);
    if (narrated === null) return;
    fireEvent.click(button);
    await waitFor(() => expect(backend.callsOf("generate_episode_audio")).toHaveLength(1));
    expect(backend.callsOf("generate_episode_audio")[0].args).toEqual({ episodeId: narrated });
    await waitFor(() => expect(appStore.getState().selectedEpisode?.id).toBe(narrated));
  });
});

describe("a screen's code", () => {
  it("shows the screen when the code lands between its first drawing and its effect", async () => {
    // A preload started before the first frame can settle in exactly that gap: here the
    // sibling's layout effect (during the commit) lets the code arrive before the screen's
    // own effect runs.
    const actBefore = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean })
      .IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    let deliver: (m: { Shown: () => ReactElement }) => void = () => {};
    const code = new Promise<{ Shown: () => ReactElement }>((resolve) => (deliver = resolve));
    const lazy = lazyScreen(
      () => code,
      (m) => m.Shown,
    );
    void lazy.preload();
    function Arrives() {
      useLayoutEffect(() => deliver({ Shown: () => <p>the screen</p> }), []);
      return null;
    }
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    try {
      root.render(
        <>
          <lazy.Screen />
          <Arrives />
        </>,
      );
      await vi.waitFor(() => expect(host.textContent).toBe("the screen"));
    } finally {
      root.unmount();
      host.remove();
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = actBefore;
    }
  });
});
