import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Chapter, Episode, Project } from "../types";
import { EpisodesScreen } from "./EpisodesScreen";

const show: Project = {
  id: "p1",
  title: "Night Shift",
  author: "Ada",
  source_path: "/books/night.md",
  source_format: "md",
  status: "split",
  output_dir: null,
  project_type: "show",
  source_book_id: null,
  created_at: "",
  updated_at: "",
};

const mkEpisode = (n: number, over: Partial<Episode> = {}): Episode => ({
  id: `e${n}`,
  project_id: "p1",
  episode_number: n,
  title: `Episode ${n}`,
  state: "draft",
  script_json: "",
  audio_path: null,
  duration_seconds: null,
  publish_at: null,
  provenance: "you",
  created_at: "2026-03-01T10:00:00+00:00",
  updated_at: "2026-03-02T10:00:00+00:00",
  ...over,
});

const chapter = (id: string) => ({ id, chapter_number: 1, title: "One" }) as Chapter;

let backend: FakeBackend;
let stored: Episode[];

beforeEach(() => {
  appStore.setState({ ...initialData, tab: "episodes", project: show });
  stored = [];
  backend = installFakeBackend({
    create_episode: ({ title }) => {
      const e = mkEpisode(stored.length + 1, { title: String(title) });
      stored.push(e);
      return e;
    },
    draft_episode_ai: ({ episodeId }) => {
      const e = stored.find((x) => x.id === episodeId)!;
      Object.assign(e, { state: "script", provenance: "built-in draft", script_json: "{}" });
      return e;
    },
    list_episodes: () => stored.map((e) => ({ ...e })),
    llm_status: () => ({ preferred: "built-in draft", local_available: false }),
    create_podcast_episode_from_chapter: ({ chapterId }) => {
      const e = mkEpisode(stored.length + 1, { title: `From ${String(chapterId)}` });
      stored.push(e);
      return e;
    },
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const commands = () => backend.calls.map((c) => c.command);

describe("EpisodesScreen", () => {
  it("drafts an untitled episode from the notes and opens it in the Studio", async () => {
    render(<EpisodesScreen />);
    const title = screen.getByRole("textbox", { name: "Episode title" });
    const notes = screen.getByRole("textbox", { name: "Notes for AI" });
    fireEvent.change(title, { target: { value: "   " } });
    fireEvent.change(notes, { target: { value: "  talk about lighthouses " } });
    fireEvent.click(screen.getByRole("button", { name: "Draft with AI, then edit" }));
    // Both fields empty at once, before the back end answers.
    expect(title).toHaveProperty("value", "");
    expect(notes).toHaveProperty("value", "");
    await waitFor(() => expect(appStore.getState().tab).toBe("studio"));
    expect(commands()).toEqual([
      "create_episode",
      "draft_episode_ai",
      "list_episodes",
      "llm_status",
    ]);
    expect(backend.calls[0].args).toEqual({ projectId: "p1", title: "Untitled episode" });
    // The notes go as typed, untrimmed, to the episode just made.
    expect(backend.calls[1].args).toEqual({ episodeId: "e1", notes: "  talk about lighthouses " });
    const s = appStore.getState();
    expect(s.selectedEpisode).toMatchObject({ id: "e1", state: "script" });
    expect(s.episodeEditorOpen).toBe(true);
    expect(s.episodes).toHaveLength(1);
    expect(s.llm).toEqual({ preferred: "built-in draft", local_available: false });
  });

  it("a failed draft stays on the screen with the banner and reads nothing again", async () => {
    backend.handlers.draft_episode_ai = () => {
      throw "The language model did not answer";
    };
    render(<EpisodesScreen />);
    fireEvent.change(screen.getByRole("textbox", { name: "Episode title" }), {
      target: { value: "Pilot" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Draft with AI, then edit" }));
    await waitFor(() =>
      expect(appStore.getState().error).toBe("The language model did not answer"),
    );
    expect(commands()).toEqual(["create_episode", "draft_episode_ai"]);
    const s = appStore.getState();
    expect(s.tab).toBe("episodes");
    expect(s.selectedEpisode).toBeNull();
    expect(s.episodeEditorOpen).toBe(false);
    expect(screen.getByRole("textbox", { name: "Episode title" })).toHaveProperty("value", "");
  });

  it("writes an own script: the title is trimmed, the notes stay", async () => {
    render(<EpisodesScreen />);
    const notes = screen.getByRole("textbox", { name: "Notes for AI" });
    fireEvent.change(screen.getByRole("textbox", { name: "Episode title" }), {
      target: { value: "  Pilot " },
    });
    fireEvent.change(notes, { target: { value: "keep me" } });
    fireEvent.click(screen.getByRole("button", { name: "Write your own script" }));
    await waitFor(() => expect(appStore.getState().tab).toBe("studio"));
    expect(commands()).toEqual(["create_episode", "list_episodes"]);
    expect(backend.calls[0].args).toEqual({ projectId: "p1", title: "Pilot" });
    expect(appStore.getState().selectedEpisode).toMatchObject({ id: "e1", title: "Pilot" });
    expect(notes).toHaveProperty("value", "keep me");
  });

  it.each<[string, Partial<Project>, Chapter[], boolean]>([
    ["a show with chapters", {}, [chapter("c7"), chapter("c8")], true],
    ["a show without chapters", {}, [], false],
    ["a show imported from a web link", { source_format: "web" }, [chapter("c7")], false],
  ])("%s: the From manuscript panel shows %s", (_n, over, chapters, shown) => {
    appStore.setState({ project: { ...show, ...over }, chapters });
    render(<EpisodesScreen />);
    expect(screen.queryByText("From manuscript") !== null).toBe(shown);
  });

  it("converts the first chapter with narration and opens the new episode", async () => {
    appStore.setState({ chapters: [chapter("c7"), chapter("c8")] });
    render(<EpisodesScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Convert chapter 1 → podcast episode" }));
    await waitFor(() => expect(appStore.getState().tab).toBe("studio"));
    expect(backend.calls[0]).toEqual({
      command: "create_podcast_episode_from_chapter",
      args: { projectId: "p1", chapterId: "c7", generateAudio: true },
    });
    expect(appStore.getState().selectedEpisode).toMatchObject({ title: "From c7" });
  });

  it("lists the episodes and opens one without asking the back end", () => {
    const episodes = [
      mkEpisode(7, { duration_seconds: 59.9, state: "draft" }),
      mkEpisode(123, { duration_seconds: 600, state: "generated", provenance: "ai" }),
    ];
    appStore.setState({ episodes, llm: { preferred: "gateway", cloud_configured: true } });
    render(<EpisodesScreen />);
    const rows = within(screen.getByRole("list", { name: "Episodes" })).getAllByRole("button");
    expect(rows.map((r) => r.textContent)).toEqual([
      "E07Episode 72026-03-02 · you0:59draft",
      "E123Episode 1232026-03-02 · ai10:00generated",
    ]);
    expect(rows[0].querySelector(".qlm-pill")!.className).toContain("is-warn");
    expect(rows[1].querySelector(".qlm-pill")!.className).toContain("is-pass");
    expect(screen.getByText("LLM · gateway").className).toContain("is-info");
    fireEvent.click(rows[1]);
    const s = appStore.getState();
    expect([s.tab, s.selectedEpisode?.id, s.episodeEditorOpen]).toEqual(["studio", "e123", true]);
    expect(backend.calls).toHaveLength(0);
  });

  it("says so when there are no episodes and no model status yet", () => {
    render(<EpisodesScreen />);
    expect(screen.getByText("No episodes yet. Create one or draft with AI.")).toBeTruthy();
    expect(screen.queryByText(/^LLM · /)).toBeNull();
  });
});
