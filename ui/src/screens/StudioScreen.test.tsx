import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Chapter, Project, Voice } from "../types";
import { StudioScreen } from "./StudioScreen";

const project = { id: "p1", title: "Harbour", author: "Ada", project_type: "book" } as Project;
const voice = (id: string, name: string, stock = true): Voice => ({
  id,
  name,
  is_stock: stock,
  sample_path: stock ? null : `/v/${id}.wav`,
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
