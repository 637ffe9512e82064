import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Chapter, Project } from "../types";
import { ManuscriptScreen } from "./ManuscriptScreen";

const project: Project = {
  id: "p1",
  title: "The Salt Road",
  author: "Ada",
  source_path: "/books/salt.md",
  source_format: "md",
  status: "split",
  output_dir: null,
  project_type: "book",
  source_book_id: null,
  created_at: "",
  updated_at: "",
};

const mkChapter = (n: number, text: string): Chapter => ({
  id: `c${n}`,
  project_id: "p1",
  chapter_number: n,
  title: `Chapter ${n}`,
  spoken_header: `Chapter ${n}`,
  text_content: text,
  state: "split",
  audio_raw_path: null,
  audio_master_path: null,
  duration_seconds: null,
  voice_id: null,
  audio_voice_id: null,
  previous_audio_raw_path: null,
  previous_audio_master_path: null,
  previous_duration_seconds: null,
  previous_voice_id: null,
});

let backend: FakeBackend;
let stored: Chapter[];

beforeEach(() => {
  appStore.setState(initialData);
  stored = [mkChapter(1, "x".repeat(500)), mkChapter(2, "“Ça” — oui, déjà.")];
  backend = installFakeBackend({
    list_chapters: () => stored,
    update_chapter: ({ chapter }) => chapter,
    merge_chapters: () => stored,
    split_chapter_at: () => stored,
    split_chapters: () => ({}),
  });
  appStore.setState({ project, chapters: stored, loadedProjectId: "p1" });
});

afterEach(cleanup);

const row = (n: number) =>
  screen.getByRole("checkbox", { name: `Select Chapter ${n}` }).closest("li")!;

describe("ManuscriptScreen", () => {
  it("enables Merge selected from the second tick and merges in tick order", async () => {
    render(<ManuscriptScreen />);
    const merge = screen.getByRole("button", { name: "Merge selected" });
    expect(merge).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Chapter 2" }));
    expect(merge).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Chapter 1" }));
    expect(merge).toHaveProperty("disabled", false);
    fireEvent.click(merge);
    await waitFor(() => expect(backend.callsOf("merge_chapters")).toHaveLength(1));
    expect(backend.callsOf("merge_chapters")[0].args).toEqual({
      projectId: "p1",
      chapterIds: ["c2", "c1"],
    });
    await waitFor(() => expect(backend.callsOf("list_chapters")).toHaveLength(1));
    // The ticks survive the re-read.
    expect(appStore.getState().selectedChapterIds).toEqual(["c2", "c1"]);
  });

  it("after a merge only the chapters that still exist stay ticked", async () => {
    backend.handlers.merge_chapters = () => {
      stored = [stored[0]];
      return stored;
    };
    render(<ManuscriptScreen />);
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Chapter 1" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Chapter 2" }));
    fireEvent.click(screen.getByRole("button", { name: "Merge selected" }));
    await waitFor(() =>
      expect(screen.queryByRole("checkbox", { name: "Select Chapter 2" })).toBeNull(),
    );
    expect(appStore.getState().selectedChapterIds).toEqual(["c1"]);
    expect(screen.getByRole("checkbox", { name: "Select Chapter 1" })).toHaveProperty(
      "checked",
      true,
    );
    expect(screen.getByRole("button", { name: "Merge selected" })).toHaveProperty("disabled", true);
  });

  it("while the book's chapters are read, shows that and offers nothing that splits or imports", () => {
    appStore.setState({ chapters: [], loadedProjectId: null, openingProjectId: "p1" });
    render(<ManuscriptScreen />);
    expect(screen.getByRole("status").textContent).toMatch(/^Opening this book/);
    expect(screen.queryByText(/Press Split to divide it/)).toBeNull();
    for (const name of ["Split", "Import file", "Import link", "Merge selected"])
      expect(screen.getByRole("button", { name })).toHaveProperty("disabled", true);
    act(() => appStore.setState({ openingProjectId: null }));
    // The open failed (the banner says why): the screen does not pretend the book is empty.
    expect(screen.getByRole("status").textContent).toMatch(/could not be read/);
    act(() => appStore.setState({ loadedProjectId: "p1" }));
    expect(screen.getByText(/Press Split to divide it/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Split" })).toHaveProperty("disabled", false);
  });

  it("writes an edit still being typed when the page is hidden, and takes the stored spoken header", async () => {
    backend.handlers.update_chapter = ({ chapter }) => ({
      ...(chapter as Chapter),
      spoken_header: (chapter as Chapter).title,
    });
    render(<ManuscriptScreen />);
    fireEvent.change(screen.getByRole("textbox", { name: "Chapter 2 title" }), {
      target: { value: "Harbour" },
    });
    expect(appStore.getState().unsavedChapterIds).toEqual(["c2"]);
    expect(backend.callsOf("update_chapter")).toHaveLength(0);
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
    await waitFor(() => expect(backend.callsOf("update_chapter")).toHaveLength(1));
    expect(backend.callsOf("update_chapter")[0].args).toMatchObject({
      chapter: { id: "c2", title: "Harbour" },
    });
    await waitFor(() => expect(appStore.getState().chapters[1].spoken_header).toBe("Harbour"));
    expect(appStore.getState().unsavedChapterIds).toEqual([]);
    // Nothing left to write: the page going for good sends nothing more.
    window.dispatchEvent(new Event("pagehide"));
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    expect(backend.callsOf("update_chapter")).toHaveLength(1);
  });

  it("flags short chapters as likely matter", () => {
    render(<ManuscriptScreen />);
    expect(within(row(1)).queryByText(/likely front\/back matter/)).toBeNull();
    expect(within(row(2)).getByText("likely front/back matter · 17 chars")).toBeTruthy();
  });

  it("sends one whole-chapter update when an edited field loses focus", async () => {
    render(<ManuscriptScreen />);
    const text = screen.getByRole("textbox", { name: "Chapter 2 text" });
    fireEvent.change(text, { target: { value: "New text." } });
    expect(appStore.getState().chapters[1].text_content).toBe("New text.");
    expect(backend.callsOf("update_chapter")).toHaveLength(0);
    fireEvent.blur(text);
    await waitFor(() => expect(backend.callsOf("update_chapter")).toHaveLength(1));
    expect(backend.callsOf("update_chapter")[0].args).toEqual({
      chapter: { ...stored[1], text_content: "New text." },
    });
    expect(backend.callsOf("list_chapters")).toHaveLength(0);
  });

  it("shows a failed update in the banner and keeps the edit", async () => {
    backend.handlers.update_chapter = () => {
      throw "Query returned no rows";
    };
    render(<ManuscriptScreen />);
    const title = screen.getByRole("textbox", { name: "Chapter 1 title" });
    fireEvent.change(title, { target: { value: "Renamed" } });
    fireEvent.blur(title);
    await waitFor(() => expect(appStore.getState().error).toBe("Query returned no rows"));
    expect(appStore.getState().chapters[0].title).toBe("Renamed");
  });

  it("splits at the middle byte of the text as held in the store", async () => {
    render(<ManuscriptScreen />);
    fireEvent.click(within(row(2)).getByText("Split at midpoint"));
    await waitFor(() => expect(backend.callsOf("split_chapter_at")).toHaveLength(1));
    // 26 bytes of UTF-8: the cut goes at 13, not at half the 17 characters.
    expect(backend.callsOf("split_chapter_at")[0].args).toEqual({
      chapterId: "c2",
      charOffset: 13,
    });
  });

  it("asks before a split replaces chapters, and not before the first", async () => {
    backend.pluginStatus = 200;
    backend.pluginAnswer = false;
    render(<ManuscriptScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Split" }));
    await waitFor(() => expect(backend.pluginCalls).toHaveLength(1));
    expect(backend.pluginCalls[0].path).toBe("/plugin/dialog/confirm");
    expect(backend.callsOf("split_chapters")).toHaveLength(0);

    backend.pluginAnswer = true;
    fireEvent.click(screen.getByRole("button", { name: "Split" }));
    await waitFor(() => expect(backend.callsOf("split_chapters")).toHaveLength(1));

    cleanup();
    backend.pluginCalls.length = 0;
    act(() => appStore.setState({ chapters: [] }));
    render(<ManuscriptScreen />);
    expect(
      screen.getByText("The manuscript is imported. Press Split to divide it into chapters."),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Split" }));
    await waitFor(() => expect(backend.callsOf("split_chapters")).toHaveLength(2));
    expect(backend.pluginCalls).toHaveLength(0);
  });

  it("keeps the typed link while the form closes and opens", () => {
    render(<ManuscriptScreen />);
    const toggle = screen.getByRole("button", { name: "Import link" });
    fireEvent.click(toggle);
    const field = screen.getByRole("textbox", { name: "Link to an article" });
    expect(document.activeElement).toBe(field);
    const submit = screen.getByRole("button", { name: "Import" });
    for (const [text, enabled] of [
      ["a.b", false],
      ["ab .cd", false],
      ["abcd", false],
      ["ab.cd", true],
    ] as const) {
      fireEvent.change(field, { target: { value: text } });
      expect(submit).toHaveProperty("disabled", !enabled);
    }
    fireEvent.click(toggle);
    expect(screen.queryByRole("textbox", { name: "Link to an article" })).toBeNull();
    fireEvent.click(toggle);
    expect(screen.getByRole("textbox", { name: "Link to an article" })).toHaveProperty(
      "value",
      "ab.cd",
    );
  });

  it("shows the web-link callout for an article", () => {
    act(() => appStore.setState({ project: { ...project, source_format: "web" } }));
    render(<ManuscriptScreen />);
    expect(screen.getByText("For personal listening.")).toBeTruthy();
    expect(screen.getByText("Source: /books/salt.md (web)")).toBeTruthy();
  });
});
