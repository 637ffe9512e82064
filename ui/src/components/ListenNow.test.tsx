// Listen now against a stand-in back end and a stand-in audio player: only the paragraph
// chosen last is played, a failed paragraph is asked for again, and the voice resets it.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Voice } from "../types";
import { ListenNow } from "./ListenNow";

class FakeAudio {
  static played: string[] = [];
  src = "";
  playbackRate = 1;
  defaultPlaybackRate = 1;
  currentTime = 0;
  ended = false;
  onended: (() => void) | null = null;
  play() {
    FakeAudio.played.push(decodeURIComponent(this.src.replace("/asset/", "")));
    return Promise.resolve();
  }
  pause() {}
}

const voices = [
  {
    id: "v1",
    name: "Narrator Warm",
    is_stock: true,
    sample_path: null,
    consent_confirmed_at: null,
  },
  { id: "v2", name: "Mine", is_stock: false, sample_path: "/v/m.wav", consent_confirmed_at: null },
  { id: "v3", name: "Empty", is_stock: false, sample_path: null, consent_confirmed_at: null },
] as Voice[];

let backend: FakeBackend;
let waiting: Map<string, (path: string) => void>;
let failing: Set<string>;

beforeEach(() => {
  FakeAudio.played = [];
  waiting = new Map();
  failing = new Set();
  vi.stubGlobal("Audio", FakeAudio);
  backend = installFakeBackend({
    listen_sections: () => [
      { title: "One", paragraphs: ["First.", "Second."] },
      { title: "Two", paragraphs: ["Third.", "Fourth."] },
    ],
    speak_paragraph: (args) => {
      const text = String(args.text);
      if (failing.has(text)) throw `synthesis failed for ${text}`;
      return new Promise((resolve) => waiting.set(`${args.voiceId}:${text}`, resolve));
    },
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
async function answer(key: string) {
  await settle();
  waiting.get(key)?.(`/listen/${key}.wav`);
  await settle();
  await settle();
}

function show() {
  render(<ListenNow projectId="p1" voices={voices} defaultVoiceId="v1" reloadKey="k" />);
}

it("shows titles for more than one section and offers only voices that can read", async () => {
  show();
  await settle();
  expect(screen.getByText("One")).toBeTruthy();
  expect(screen.getByText("Two")).toBeTruthy();
  expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
    "Narrator Warm",
    "Mine",
    "0.9×",
    "1×",
    "1.15×",
    "1.3×",
    "1.5×",
  ]);
});

it("plays the paragraph chosen last and prepares the next two", async () => {
  show();
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "Listen" }));
  await settle();
  expect(screen.getByRole("button", { name: "Preparing…" })).toBeTruthy();
  // Next while the first is still being prepared: the first's answer is not played.
  fireEvent.click(screen.getByRole("button", { name: "Next" }));
  await answer("v1:First.");
  expect(FakeAudio.played).toEqual([]);
  await answer("v1:Second.");
  expect(FakeAudio.played).toEqual(["/listen/v1:Second..wav"]);
  expect(screen.getByRole("button", { name: "Pause" })).toBeTruthy();
  await answer("v1:Third.");
  await answer("v1:Fourth.");
  expect(backend.callsOf("speak_paragraph").map((c) => c.args.text)).toEqual([
    "First.",
    "Second.",
    "Third.",
    "Fourth.",
  ]);
});

it("a failed paragraph shows its error and is asked for again", async () => {
  failing.add("First.");
  show();
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "Listen" }));
  await settle();
  await settle();
  expect(screen.getByText(/synthesis failed for First\./)).toBeTruthy();
  expect(screen.getByRole("button", { name: "Resume" })).toBeTruthy();
  failing.clear();
  fireEvent.click(screen.getByRole("button", { name: "First." }));
  await answer("v1:First.");
  expect(FakeAudio.played).toEqual(["/listen/v1:First..wav"]);
  expect(backend.callsOf("speak_paragraph").filter((c) => c.args.text === "First.")).toHaveLength(
    2,
  );
});

it("a new voice stops and asks for every paragraph again", async () => {
  show();
  await settle();
  fireEvent.click(screen.getByRole("button", { name: "First." }));
  await answer("v1:First.");
  fireEvent.change(screen.getAllByRole("combobox")[0], { target: { value: "v2" } });
  expect(screen.getByRole("button", { name: "Resume" })).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "First." }));
  await answer("v2:First.");
  expect(FakeAudio.played.at(-1)).toBe("/listen/v2:First..wav");
});
