import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Chapter, Episode, Project, Voice } from "../types";
import { StudioScreen } from "./StudioScreen";

const project = { id: "p1", title: "Harbour", author: "Ada", project_type: "book" } as Project;
const voice = (id: string, name: string, stock = true): Voice => ({
  id,
  name,
  source: stock ? "stock" : "recorded",
  engine: "chatterbox",
  is_stock: stock,
  sample_path: stock ? null : `/v/${id}.wav`,
  created_at: "2025-01-01T00:00:00Z",
  consent_confirmed_at: null,
});
const voices = [
  voice("a", "Narrator Neutral"),
  voice("b", "Narrator Warm"),
  voice("me", "Me", false),
];

const base = {
  project_id: "p1",
  text_content: "x",
  audio_master_path: null,
  voice_id: null,
  previous_audio_master_path: null,
} as const;
const chapters: Chapter[] = [
  {
    ...base,
    id: "c1",
    chapter_number: 1,
    title: "Dawn",
    spoken_header: "Chapter 1",
    state: "generated",
    audio_raw_path: "/p/audio/chapter_01.wav",
    duration_seconds: 12.34,
    audio_voice_id: "a",
    previous_audio_raw_path: "/p/audio/previous/chapter_01.wav",
    previous_duration_seconds: 11,
    previous_voice_id: "me",
  },
  {
    ...base,
    id: "c2",
    chapter_number: 2,
    title: "Noon",
    spoken_header: "",
    state: "split",
    audio_raw_path: null,
    duration_seconds: null,
    audio_voice_id: null,
    previous_audio_raw_path: null,
    previous_duration_seconds: null,
    previous_voice_id: null,
  },
];

let backend: FakeBackend;
beforeEach(() => {
  appStore.setState(initialData);
  backend = installFakeBackend({
    list_chapters: () => chapters,
    use_previous_version: () => chapters[0],
    generate_chapter: () => chapters[1],
    set_cast_assignment: () => ({}),
    list_cast: () => [{ speaker: "Narrator", voice_id: "b" }],
  });
  appStore.setState({ project, chapters, voices, narratorVoiceId: "b" });
});
afterEach(cleanup);

const row = (title: string) => screen.getByText(title, { selector: "strong" }).closest("li")!;

describe("StudioScreen chapter queue", () => {
  it("shows each chapter's recording, reader, earlier version and ladder", () => {
    render(<StudioScreen />);
    const dawn = within(row("Dawn"));
    expect(dawn.getByText("Chapter 1 · 12.3s")).toBeTruthy();
    expect(dawn.getByLabelText("Recording of Dawn").getAttribute("src")).toBe(
      "/asset/%2Fp%2Faudio%2Fchapter_01.wav",
    );
    expect(
      dawn.getByText("Read by Narrator Neutral. Your Narrator is now Narrator Warm."),
    ).toBeTruthy();
    expect(dawn.getByText("Earlier version, read by Me")).toBeTruthy();
    expect(dawn.getByText("not checked")).toBeTruthy();
    const noon = within(row("Noon"));
    expect(noon.getByText("— · not generated")).toBeTruthy();
    expect(noon.queryByRole("button", { name: "Master" })?.hasAttribute("disabled")).toBe(true);
    expect(noon.getByText("not generated", { selector: ".qlm-pill" })).toBeTruthy();
  });

  it("says on the row when a fallback voice, not the voice engine, read the chapter", () => {
    const entry = {
      chapter_id: "c1",
      chapter_number: 1,
      title: "Dawn (checked)",
      summary: "",
      mean_wer: 0,
      failing_span_count: 0,
      names_wrong: 0,
      missing_sentence_count: 0,
      passed: true,
      spans: [],
    };
    const report = { project_id: "p1", summary: "", asr_available: true };
    appStore.setState({
      faithfulness: { ...report, chapters: [{ ...entry, tts_engine: "system voice" }] },
    });
    const { unmount } = render(<StudioScreen />);
    expect(
      within(row("Dawn")).getByText(
        /^Read by the computer's system voice, not the voice cast for it/,
      ),
    ).toBeTruthy();
    unmount();
    appStore.setState({
      faithfulness: { ...report, chapters: [{ ...entry, tts_engine: "flite" }] },
    });
    render(<StudioScreen />);
    expect(within(row("Dawn")).queryByText(/not the voice cast for it/)).toBeNull();
  });

  it("shows the stage a chapter's work reported and the book's narration, until the action ends", async () => {
    appStore.setState({
      work: { c1: { work: "narration", id: "c1", stage: "checking", fraction: 0.4 } },
      bookNarration: { total: 3, done: 1, startedAt: 0, lastDoneAt: 120_000 },
    });
    render(<StudioScreen />);
    expect(within(row("Dawn")).getByRole("status").textContent).toBe(
      "Checking against the manuscript 40%",
    );
    expect(within(row("Noon")).queryByRole("status")).toBeNull();
    expect(screen.getByText(/1 of 3 chapters done · about 4 min left/)).toBeTruthy();
    fireEvent.click(within(row("Dawn")).getByRole("button", { name: "Generate" }));
    await waitFor(() => expect(within(row("Dawn")).queryByRole("status")).toBeNull());
  });

  it("switches back to the earlier version and re-reads the project", async () => {
    render(<StudioScreen />);
    fireEvent.click(within(row("Dawn")).getByRole("button", { name: "Use this version instead" }));
    await waitFor(() => expect(backend.callsOf("use_previous_version")).toHaveLength(1));
    expect(backend.callsOf("use_previous_version")[0].args).toEqual({ chapterId: "c1" });
    await waitFor(() => expect(backend.callsOf("list_chapters").length).toBeGreaterThan(0));
  });

  it("casts the narrator from the picker, never for the empty entry", async () => {
    render(<StudioScreen />);
    const picker = screen.getByLabelText("Narrator");
    fireEvent.change(picker, { target: { value: "" } });
    fireEvent.change(picker, { target: { value: "me" } });
    await waitFor(() => expect(backend.callsOf("set_cast_assignment")).toHaveLength(1));
    expect(backend.callsOf("set_cast_assignment")[0].args).toMatchObject({
      projectId: "p1",
      speaker: "Narrator",
      voiceId: "me",
    });
    expect(screen.getByRole("option", { name: "Me (yours)" })).toBeTruthy();
  });
});

describe("StudioScreen step bar and panels", () => {
  it("the Analyze step counts the book's chapters and characters; QA claims no attempt", () => {
    appStore.setState({
      cast: [
        { speaker: "Narrator", voice_id: "b" },
        { speaker: "Mara", voice_id: "a" },
      ] as never,
    });
    render(<StudioScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Analyze" }));
    const figures = document.querySelector(".qlm-studio-analysis")!;
    expect(figures.textContent).toBe("Chapters2Characters1");
    fireEvent.click(screen.getByRole("button", { name: "QA" }));
    expect(screen.queryByText(/Attempt/)).toBeNull();
  });

  it("a show keeps the episode editor and drops the book's chapter panels", () => {
    appStore.setState({ project: { ...project, project_type: "show" }, chapters: [] });
    render(<StudioScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Analyze" }));
    expect(document.querySelector(".qlm-studio-analysis")).toBeNull();
    for (const title of ["Chapter queue", "Manuscript check", "Improvement proposals"])
      expect(screen.queryByRole("heading", { name: title })).toBeNull();
    expect(screen.getByText("Open an episode from Episodes to edit its script.")).toBeTruthy();
  });
});

describe("StudioScreen episode editor", () => {
  const show = { ...project, id: "s1", title: "Night Shift", project_type: "show" } as Project;
  const mkEpisode = (id: string, script: unknown): Episode => ({
    id,
    project_id: "s1",
    episode_number: 1,
    title: `Episode ${id}`,
    state: "draft",
    script_json: typeof script === "string" ? script : JSON.stringify(script),
    audio_path: null,
    duration_seconds: null,
    publish_at: null,
    provenance: "ai",
    created_at: "",
    updated_at: "",
  });
  const drafted = mkEpisode("e1", {
    title: "Keepers",
    segments: [
      { title: "Cold open", text: "The lamp is lit.", provenance: "ai" },
      { title: "Outro", text: "Good night." },
    ],
  });
  const editor = () => screen.getByRole("textbox", { name: "Segment script" });
  const lastArgs = (command: string) => backend.callsOf(command).at(-1)?.args;

  beforeEach(() => {
    Object.assign(backend.handlers, {
      update_episode: ({ episode }: Record<string, unknown>) => ({
        ...(episode as Episode),
        updated_at: "saved",
      }),
      list_episodes: () => [drafted],
      draft_episode_ai: ({ episodeId }: Record<string, unknown>) =>
        mkEpisode(String(episodeId), { segments: [{ title: "Fresh", text: "Redrafted." }] }),
      llm_status: () => ({ local_available: true }),
    });
    appStore.setState({ project: show, chapters: [], selectedEpisode: drafted });
  });

  it.each([
    ["a show with no episode chosen", show, false, true],
    ["a book with the editor opened from Episodes", project, true, true],
    ["a book by itself", project, false, false],
  ])("%s: hint shown %s", (_n, open, flag, shown) => {
    appStore.setState({ project: open, selectedEpisode: null, episodeEditorOpen: flag });
    render(<StudioScreen />);
    expect(!!screen.queryByText("Open an episode from Episodes to edit its script.")).toBe(shown);
  });

  it("edits the chosen segment and saves the whole episode as the author's script", async () => {
    render(<StudioScreen />);
    const order = within(screen.getByRole("list", { name: "Running order" }));
    expect(order.getByText("01. Cold open")).toBeTruthy();
    expect(order.getAllByText("ai", { selector: ".qlm-pill" })).toHaveLength(2); // own, else the episode's
    expect((editor() as HTMLTextAreaElement).value).toBe("The lamp is lit.");
    expect(screen.getByText("4 words")).toBeTruthy();

    fireEvent.click(order.getByRole("button", { name: /02\. Outro/ }));
    expect((editor() as HTMLTextAreaElement).value).toBe("Good night.");
    fireEvent.change(editor(), { target: { value: "Good night, keepers, and mind the fog." } });
    expect(screen.getByText("7 words")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save script" }));

    await waitFor(() => expect(backend.callsOf("list_episodes")).toHaveLength(1));
    const sent = lastArgs("update_episode")!.episode as Episode;
    expect(sent).toMatchObject({
      id: "e1",
      title: "Episode e1",
      state: "script",
      provenance: "you",
    });
    expect(JSON.parse(sent.script_json)).toEqual({
      title: "Keepers",
      segments: [
        { title: "Cold open", text: "The lamp is lit.", provenance: "ai" },
        { title: "Outro", text: "Good night, keepers, and mind the fog.", provenance: "you" },
      ],
    });
    expect(lastArgs("list_episodes")).toEqual({ projectId: "s1" });
    expect(appStore.getState().selectedEpisode?.updated_at).toBe("saved");
    // The saved text stays in the editor and the segment now reads as the author's.
    await waitFor(() => expect(order.getByText("you", { selector: ".qlm-pill" })).toBeTruthy());
    expect((editor() as HTMLTextAreaElement).value).toBe("Good night, keepers, and mind the fog.");
  });

  it("saves a script with no segments as one Script segment", async () => {
    appStore.setState({ selectedEpisode: mkEpisode("e2", "not json") });
    render(<StudioScreen />);
    expect(screen.getByText("No segments yet — draft with AI or paste a script.")).toBeTruthy();
    fireEvent.change(editor(), { target: { value: "Pasted words." } });
    fireEvent.click(screen.getByRole("button", { name: "Save script" }));
    await waitFor(() => expect(backend.callsOf("update_episode")).toHaveLength(1));
    const sent = lastArgs("update_episode")!.episode as Episode;
    expect(JSON.parse(sent.script_json)).toEqual({
      title: "Episode e2",
      segments: [{ title: "Script", text: "Pasted words.", provenance: "you" }],
    });
  });

  it("re-drafts with the notes and shows the answer, keeping the chosen position", async () => {
    render(<StudioScreen />);
    fireEvent.click(screen.getByRole("button", { name: /02\. Outro/ }));
    fireEvent.change(screen.getByRole("textbox", { name: "AI re-draft notes" }), {
      target: { value: "more fog" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Re-draft with AI" }));
    await waitFor(() => expect(backend.callsOf("llm_status")).toHaveLength(1));
    expect(lastArgs("draft_episode_ai")).toEqual({ episodeId: "e1", notes: "more fog" });
    expect(backend.callsOf("list_episodes")).toHaveLength(1);
    // The new script has one segment: position 2 is empty, and saving there appends.
    expect(screen.getByText("01. Fresh")).toBeTruthy();
    expect((editor() as HTMLTextAreaElement).value).toBe("");
  });

  it("drops unsaved typing when another episode is opened", async () => {
    render(<StudioScreen />);
    fireEvent.change(editor(), { target: { value: "typed but not saved" } });
    act(() =>
      appStore.setState({ selectedEpisode: mkEpisode("e3", { segments: [{ text: "Other." }] }) }),
    );
    expect((editor() as HTMLTextAreaElement).value).toBe("Other.");
    expect(screen.getByText("01. Segment")).toBeTruthy();
  });

  it("keeps its buttons usable while another action runs", () => {
    appStore.setState({ busy: "Generating episode audio" });
    render(<StudioScreen />);
    expect(screen.getByRole("button", { name: "Save script" }).hasAttribute("disabled")).toBe(
      false,
    );
    expect(screen.getByRole("button", { name: "Re-draft with AI" }).hasAttribute("disabled")).toBe(
      false,
    );
  });
});
