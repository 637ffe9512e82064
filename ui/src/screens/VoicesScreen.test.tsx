// Trying voices on a book against a stand-in back end: each voice reads in turn, a failing
// one leaves its error without losing the others, and the readings are kept for the book.
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { auditionsKey } from "../logic/voices";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { VoicesScreen } from "./VoicesScreen";

const voices = [
  { id: "s1", name: "Slate", is_stock: true, sample_path: null, consent_confirmed_at: null },
  { id: "s2", name: "Amber", is_stock: true, sample_path: null, consent_confirmed_at: null },
  { id: "s3", name: "Moss", is_stock: true, sample_path: null, consent_confirmed_at: null },
];
const paragraph = "The harbour was quiet before dawn and the gulls were still asleep on the roofs.";

let backend: FakeBackend;

beforeEach(() => {
  window.localStorage.clear();
  appStore.setState({
    ...initialData,
    voices: voices as never,
    narratorVoiceId: "s2",
    project: { id: "p1", title: "Harbour" } as never,
  });
  backend = installFakeBackend({
    enrolment_script: () => ({ script: "Read this.", target_seconds: 20 }),
    list_audio_inputs: () => [],
    listen_sections: () => [{ title: "One", paragraphs: [paragraph] }],
    speak_paragraph: ({ voiceId }) => {
      if (voiceId === "s2") throw "the engine stopped";
      return `/listen/${String(voiceId)}.wav`;
    },
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("VoicesScreen's readings", () => {
  it("reads in every included voice, keeps the readings made and names the voice that failed", async () => {
    render(<VoicesScreen />);
    await waitFor(() =>
      expect(screen.getByRole("textbox", { name: "Passage to hear" })).toHaveProperty(
        "value",
        paragraph,
      ),
    );
    fireEvent.click(screen.getByRole("button", { name: "Read in every included voice" }));
    await screen.findByText("Amber: the engine stopped");
    const list = screen.getByRole("list", { name: "Readings" });
    await waitFor(() => expect(within(list).getAllByRole("listitem")).toHaveLength(2));
    expect(backend.callsOf("speak_paragraph").map((c) => c.args.voiceId)).toEqual([
      "s1",
      "s2",
      "s3",
    ]);
    const kept = JSON.parse(window.localStorage.getItem(auditionsKey("p1")) ?? "[]");
    expect(kept.map((a: { path: string }) => a.path)).toEqual(["/listen/s3.wav", "/listen/s1.wav"]);

    fireEvent.click(within(list).getAllByRole("button", { name: "Remove" })[0]);
    await waitFor(() =>
      expect(JSON.parse(window.localStorage.getItem(auditionsKey("p1")) ?? "[]")).toHaveLength(1),
    );
  });

  it("Read it reads the typed passage, trimmed, in the voice picked over the narrator", async () => {
    render(<VoicesScreen />);
    const passage = screen.getByRole("textbox", { name: "Passage to hear" });
    fireEvent.change(passage, { target: { value: "  A line of my own.  " } });
    const voice = screen.getByRole("combobox", { name: "Voice to read in" });
    expect(voice).toHaveProperty("value", "s2");
    fireEvent.change(voice, { target: { value: "s3" } });
    fireEvent.click(screen.getByRole("button", { name: "Read it" }));
    await waitFor(() => expect(backend.callsOf("speak_paragraph")).toHaveLength(1));
    expect(backend.callsOf("speak_paragraph")[0].args).toMatchObject({
      voiceId: "s3",
      text: "A line of my own.",
    });
    // The book's paragraph arrived after the user typed: the typed passage stays.
    expect(passage).toHaveProperty("value", "  A line of my own.  ");
  });
});
