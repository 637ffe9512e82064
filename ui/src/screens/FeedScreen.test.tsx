import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Chapter, Episode, Project } from "../types";
import { FeedScreen } from "./FeedScreen";

const project = {
  id: "p1",
  title: "Tide Talk",
  source_format: "md",
  project_type: "show",
} as Project;

let backend: FakeBackend;

beforeEach(() => {
  appStore.setState(initialData);
  backend = installFakeBackend({
    export_podcast_feed: ({ projectId }) => ({
      feed_path: `/data/projects/${projectId}/feed/feed.xml`,
      folder: `/data/projects/${projectId}/feed`,
      files_copied: 3,
      media_base_url: "https://cdn.example.com",
      items: 3,
      left_out: [],
    }),
    open_export_folder: () => null,
  });
  appStore.setState({ project });
});

afterEach(cleanup);

const generate = () =>
  fireEvent.click(screen.getByRole("button", { name: "Generate feed + files" }));
const sketch = () => screen.getByLabelText("feed.xml sketch").textContent;

describe("FeedScreen", () => {
  it("refuses a web-sourced project", () => {
    appStore.setState({ project: { ...project, source_format: "web" } });
    render(<FeedScreen />);
    expect(screen.getByText(/will not put it in a podcast feed/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Generate feed + files" })).toBeNull();
  });

  it.each([
    [4, 20, "4 audio files"],
    [0, 20, "20 audio files"],
    [0, 0, "N audio files"],
  ])("with %d episodes and %d chapters counts %s", (episodes, chapters, text) => {
    appStore.setState({
      episodes: Array.from({ length: episodes }, (_, i) => ({ id: `e${i}` }) as Episode),
      chapters: Array.from({ length: chapters }, (_, i) => ({ id: `c${i}` }) as Chapter),
    });
    render(<FeedScreen />);
    expect(screen.getByText(`${text} — only when you upload the folder yourself`)).toBeTruthy();
  });

  it("sends a blank address as none, then the typed one, and opens the folder written", async () => {
    render(<FeedScreen />);
    expect(sketch()).toContain("[YOUR MEDIA BASE URL]/….mp3");
    generate();
    await waitFor(() => expect(backend.callsOf("open_export_folder")).toHaveLength(1));
    expect(backend.callsOf("export_podcast_feed")[0].args).toEqual({
      projectId: "p1",
      mediaBaseUrl: null,
    });
    expect(backend.callsOf("open_export_folder")[0].args).toEqual({
      path: "/data/projects/p1/feed",
      reveal: false,
    });
    expect(screen.getByText(/Wrote 3 media files to/).textContent).toBe(
      "Wrote 3 media files to /data/projects/p1/feed",
    );

    fireEvent.change(screen.getByPlaceholderText("Media base URL for enclosure links"), {
      target: { value: "https://cdn.example.com" },
    });
    expect(sketch()).toContain('url="https://cdn.example.com/….mp3"');
    generate();
    await waitFor(() => expect(backend.callsOf("export_podcast_feed")).toHaveLength(2));
    expect(backend.callsOf("export_podcast_feed")[1].args.mediaBaseUrl).toBe(
      "https://cdn.example.com",
    );
    // Editing it here leaves the stored setting alone.
    expect(backend.callsOf("update_settings")).toHaveLength(0);
  });

  it("shows a written feed only for the project it was written for", async () => {
    render(<FeedScreen />);
    generate();
    await waitFor(() => expect(screen.getByText(/Wrote 3 media file/)).toBeTruthy());
    act(() => appStore.setState({ project: { ...project, id: "p2" } }));
    expect(screen.queryByText(/Wrote 3 media file/)).toBeNull();
  });

  it("shows the warning and what was left out beside the written feed", async () => {
    backend.handlers.export_podcast_feed = () => ({
      feed_path: "/data/projects/p1/feed/feed.xml",
      folder: "/data/projects/p1/feed",
      files_copied: 0,
      media_base_url: "[YOUR MEDIA BASE URL]",
      items: 0,
      left_out: [{ id: "e1", title: "Pilot", reason: "no audio yet" }],
      warning: "No episode has audio yet, so the feed has no items.",
    });
    render(<FeedScreen />);
    generate();
    await waitFor(() => expect(screen.getByRole("status").textContent).toContain("no items"));
    expect(screen.getByText("This feed cannot be served yet")).toBeTruthy();
    expect(screen.getByLabelText("Left out of the feed").textContent).toBe("Pilot: no audio yet");
  });

  it("shows a failed export in the banner and opens nothing", async () => {
    backend.handlers.export_podcast_feed = () => {
      throw "This project was imported from a web link.";
    };
    render(<FeedScreen />);
    generate();
    await waitFor(() =>
      expect(appStore.getState().error).toBe("This project was imported from a web link."),
    );
    expect(backend.callsOf("open_export_folder")).toHaveLength(0);
    expect(appStore.getState().feedExport).toBeNull();
  });
});
