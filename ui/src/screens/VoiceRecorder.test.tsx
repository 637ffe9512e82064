// The voice recorder against a stand-in back end: a take is recorded and checked, a failure
// reaches the banner with nothing left to build from, and a failed save keeps what was typed.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pathPromptStore } from "../pathPrompt";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { VoiceRecorder } from "./VoiceRecorder";

const goodTake = {
  path: "/takes/t1.wav",
  duration_seconds: 20.4,
  speech_seconds: 16.6,
  usable: true,
  verdict: "A clean take.",
  issues: [],
  advice: [],
};

let backend: FakeBackend;

beforeEach(() => {
  appStore.setState({
    ...initialData,
    models: { supports_cloning: false, neural_engine_installed: false } as never,
    project: { id: "p1", title: "Harbour" } as never,
  });
  backend = installFakeBackend({
    enrolment_script: () => ({ script: "Read this passage.", target_seconds: 15 }),
    list_audio_inputs: () => [
      { index: 4, name: "Desk mic", likely_virtual: false },
      { index: 7, name: "Monitor of speakers", likely_virtual: true },
    ],
    record_voice_sample: () => goodTake,
    create_voice: () => ({ id: "mine", name: "Ann", is_stock: false }),
    list_projects: () => [],
    list_voices: () => [],
    model_status: () => ({ supports_cloning: false }),
    set_cast_assignment: () => ({}),
    list_cast: () => [],
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function shown() {
  render(<VoiceRecorder />);
  await screen.findByText("Read this passage.");
}

describe("VoiceRecorder", () => {
  it("reads the passage and devices at start; a failed read leaves one console line each", async () => {
    backend.handlers.enrolment_script = () => {
      throw "engine gone";
    };
    backend.handlers.list_audio_inputs = () => {
      throw "no sound server";
    };
    render(<VoiceRecorder />);
    await waitFor(() => expect(backend.warnings).toHaveLength(2));
    expect(screen.getByText(/No microphone was found/)).toBeTruthy();
    expect(appStore.getState().error).toBeNull();
  });

  it("records from the chosen device for the passage's length and shows the checked take", async () => {
    await shown();
    fireEvent.change(screen.getAllByRole("combobox")[0], { target: { value: "7" } });
    expect(screen.getByText(/is an audio routing device/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    expect(await screen.findByTestId("take-card")).toBeTruthy();
    expect(backend.callsOf("record_voice_sample")[0].args).toEqual({
      deviceIndex: 7,
      seconds: 15,
    });
    expect(screen.getByText("20s recorded · 17s of speech")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Record again" })).toBeTruthy();
    // The engine cannot clone: the save step follows the check directly.
    expect(screen.queryByRole("button", { name: "Build my voice" })).toBeNull();
    expect(screen.getByRole("button", { name: "Save to my voices" })).toHaveProperty(
      "disabled",
      true,
    );
  });

  it("a failed recording shows its error in the banner and offers no take", async () => {
    backend.handlers.record_voice_sample = () => {
      throw "The microphone is in use.";
    };
    await shown();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await waitFor(() => expect(appStore.getState().error).toBe("The microphone is in use."));
    expect(screen.queryByTestId("take-card")).toBeNull();
    expect(screen.getByRole("button", { name: "Start recording" })).toHaveProperty(
      "disabled",
      false,
    );
  });

  it.each([
    [
      "an engine that clones makes it the narrator",
      true,
      "Save and use for this book",
      "mine",
      "“Ann” is saved and now narrates this book.",
    ],
    [
      "an engine that cannot clone keeps the narrator, and says what narrating in it needs",
      false,
      "Save to my voices",
      "stock",
      /^“Ann” is saved to My voices\. Narrating in it needs a voice engine that can clone voices/,
    ],
  ])("saves with the name and permission: %s", async (_n, clones, label, narrator, note) => {
    appStore.setState({
      models: { supports_cloning: clones } as never,
      narratorVoiceId: "stock",
    });
    backend.handlers.clone_from_take = () => ({
      path: "/clones/c1.wav",
      duration_seconds: 4,
      spoken_text: "A line.",
    });
    await shown();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await screen.findByTestId("take-card");
    if (clones) fireEvent.click(await screen.findByRole("button", { name: "Build my voice" }));
    else expect(screen.getByText(/so the book keeps its narrator for now/)).toBeTruthy();
    fireEvent.change(await screen.findByRole("textbox", { name: "Voice name" }), {
      target: { value: " Ann " },
    });
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(screen.queryByTestId("take-card")).toBeNull());
    expect(backend.callsOf("create_voice")[0].args).toMatchObject({
      name: "Ann",
      samplePath: "/takes/t1.wav",
      consent: true,
    });
    expect(backend.callsOf("set_cast_assignment").map((c) => c.args)).toEqual(
      clones
        ? [{ projectId: "p1", speaker: "Narrator", voiceId: "mine", saveToStudio: false }]
        : [],
    );
    expect(appStore.getState().narratorVoiceId).toBe(narrator);
    expect(screen.getByRole("status").textContent).toMatch(note);
  });

  it("with no microphone says so and offers only a file, not the routing devices", async () => {
    backend.handlers.list_audio_inputs = () => [
      { index: 0, name: "PulseAudio Sound Server", likely_virtual: true },
      { index: 1, name: "Rate Converter Plugin", likely_virtual: true },
    ];
    await shown();
    await screen.findByText(/No microphone was found/);
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(screen.getByRole("button", { name: "Start recording" })).toHaveProperty(
      "disabled",
      true,
    );
    expect(screen.getByRole("button", { name: "Use an audio file" })).toHaveProperty(
      "disabled",
      false,
    );
  });

  it("a failed save keeps the take, the name and the permission for another try", async () => {
    backend.handlers.create_voice = () => {
      throw "disk full";
    };
    await shown();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await screen.findByTestId("take-card");
    fireEvent.change(screen.getByRole("textbox", { name: "Voice name" }), {
      target: { value: "Ann" },
    });
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Save to my voices" }));
    await waitFor(() => expect(appStore.getState().error).toBe("disk full"));
    await settle();
    expect(screen.getByTestId("take-card")).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Voice name" })).toHaveProperty("value", "Ann");
    expect(screen.getByRole("checkbox")).toHaveProperty("checked", true);
    expect(screen.getByRole("button", { name: "Save to my voices" })).toHaveProperty(
      "disabled",
      false,
    );
  });

  it("a cancelled file choice or a failed check keeps the take, and another file is checked", async () => {
    const answerPrompt = async (path: string | null) => {
      await waitFor(() => expect(pathPromptStore.getState().request).not.toBeNull());
      act(() => pathPromptStore.getState().request!.resolve(path));
      await settle();
    };
    backend.handlers.check_voice_sample = ({ path }) => {
      if (path === "/home/ann/noise.wav") throw "The file holds no speech.";
      return { ...goodTake, path: "/imports/reading.wav", verdict: "From a file." };
    };
    await shown();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await screen.findByText("A clean take.");

    fireEvent.click(screen.getByRole("button", { name: "Use an audio file" }));
    await answerPrompt(null);
    expect(screen.getByText("A clean take.")).toBeTruthy();
    expect(backend.callsOf("check_voice_sample")).toHaveLength(0);

    fireEvent.click(screen.getByRole("button", { name: "Use an audio file" }));
    await answerPrompt("/home/ann/noise.wav");
    await waitFor(() => expect(appStore.getState().error).toBe("The file holds no speech."));
    expect(screen.getByText("A clean take.")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Use an audio file" }));
    await answerPrompt("/home/ann/reading.wav");
    await screen.findByText("From a file.");
    expect(appStore.getState().error).toBeNull();
  });

  it("a failed build shows why and can be tried again; the clone then leads to the save step", async () => {
    appStore.setState({ models: { supports_cloning: true } as never });
    let failures = 1;
    backend.handlers.clone_from_take = ({ takePath }) => {
      if (failures-- > 0) throw "The voice engine is busy.";
      return {
        path: "/clones/c1.wav",
        cloned: true,
        engine: "x",
        duration_seconds: 4.25,
        spoken_text: `Read from ${String(takePath)}`,
      };
    };
    await shown();
    fireEvent.click(screen.getByRole("button", { name: "Start recording" }));
    await screen.findByTestId("take-card");
    expect(screen.queryByRole("textbox", { name: "Voice name" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Build my voice" }));
    await waitFor(() => expect(appStore.getState().error).toBe("The voice engine is busy."));
    expect(
      screen.getByText("The voice engine is busy.", { selector: ".qlm-callout" }),
    ).toBeTruthy();
    expect(screen.getByTestId("take-card")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Build my voice" }));
    await screen.findByText("Here is your voice.");
    expect(screen.getByText("“Read from /takes/t1.wav”")).toBeTruthy();
    expect(
      screen.queryByText("The voice engine is busy.", { selector: ".qlm-callout" }),
    ).toBeNull();
    expect(screen.getByRole("textbox", { name: "Voice name" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Hear another line" })).toBeTruthy();
  });
});
