import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Chapter, NameScan, Pronunciation } from "../types";
import { ImprovementProposalsPanel } from "./ImprovementProposalsPanel";
import { NamesPanel } from "./NamesPanel";

const mkChapter = (id: string, state: string) =>
  ({ id, state, duration_seconds: null, chapter_number: 1, title: id }) as Chapter;

const scanAnswer: NameScan = {
  known: [{ word: "Siobhan", phonetic: "shiv-AWN", origin: "Irish" }],
  unknown: [{ word: "Qarth", phonetic: "", origin: "unknown" }],
  already_in_lexicon: [{ word: "Aoife", phonetic: "EE-fa", origin: "Irish" }],
};

let backend: FakeBackend;
let stored: Pronunciation[];
let play: ReturnType<typeof vi.fn<(this: HTMLMediaElement) => Promise<void>>>;

beforeEach(() => {
  appStore.setState({ ...initialData, chapters: [mkChapter("c1", "generated")] });
  stored = [
    { id: "a", project_id: "p1", word: "Aoife", ipa_or_respell: "EE-fa", source: "project" },
    { id: "b", project_id: "studio", word: "Niamh", ipa_or_respell: "NEEV", source: "studio" },
  ];
  backend = installFakeBackend({
    list_pronunciations: () => stored,
    upsert_pronunciation: (a) => {
      const p: Pronunciation = {
        id: `n${stored.length}`,
        project_id: a.saveToStudio ? "studio" : "p1",
        word: String(a.word),
        ipa_or_respell: String(a.ipaOrRespell),
        source: a.saveToStudio ? "studio" : "project",
      };
      stored = [...stored, p];
      return p;
    },
    scan_chapter_names: () => scanAnswer,
    preview_name_sample: () => "/data/name-samples/siobhan.wav",
    verify_flagged_words: () => ({
      words: [
        {
          word: "Siobhan",
          match_ok: false,
          asr_text: "see oban",
          dictionary: "shiv-AWN",
          audio_path: "/data/name-samples/s.wav",
          notes: "ASR did not hear this name.",
        },
        {
          word: "Qarth",
          match_ok: null,
          asr_text: null,
          dictionary: null,
          audio_path: null,
          notes: "No sample audio was written.",
        },
      ],
      asr_available: true,
      asr_error: null,
    }),
  });
  play = vi.fn<(this: HTMLMediaElement) => Promise<void>>(() => Promise.resolve());
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(play);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function shown() {
  render(<NamesPanel projectId="p1" />);
  await screen.findByText("Aoife");
}

const saves = () => backend.callsOf("upsert_pronunciation").map((c) => c.args);
const row = (list: string, word: string) =>
  within(screen.getByRole("list", { name: list }))
    .getByText(word)
    .closest("li")!;

async function scanned() {
  await shown();
  fireEvent.click(screen.getByRole("button", { name: "Scan names in this book" }));
  await screen.findByRole("list", { name: "Known names from the library" });
}

describe("NamesPanel", () => {
  it("a long scan shows its first twelve names and the rest on request", async () => {
    const many = Array.from({ length: 15 }, (_, i) => ({
      word: `Name${i}`,
      phonetic: "",
      origin: "",
    }));
    backend.handlers.scan_chapter_names = () => ({
      known: many,
      unknown: [],
      already_in_lexicon: [],
    });
    await scanned();
    const list = () => screen.getByRole("list", { name: "Known names from the library" });
    expect(within(list()).getAllByRole("listitem")).toHaveLength(12);
    fireEvent.click(screen.getByRole("button", { name: "Show 3 more" }));
    expect(within(list()).getAllByRole("listitem")).toHaveLength(15);
    expect(screen.queryByRole("button", { name: /Show \d+ more/ })).toBeNull();
  });

  it("lists the book's own spellings apart from the library's", async () => {
    await shown();
    expect(within(row("Pronunciations", "Aoife")).getByText("this book").className).toContain(
      "is-info",
    );
    expect(within(row("Pronunciations", "Niamh")).getByText("every book").className).toContain(
      "is-neutral",
    );
  });

  it.each([
    ["every book (the checkbox as it starts)", false, true],
    ["this book only", true, false],
  ])("adds a trimmed spelling for %s, then clears and re-reads", async (_n, untick, toStudio) => {
    await shown();
    const add = screen.getByRole("button", { name: "Add" });
    const word = screen.getByRole("textbox", { name: "Word" });
    const spoken = screen.getByRole("textbox", { name: "Respelling" });
    fireEvent.change(word, { target: { value: " Tadhg " } });
    fireEvent.change(spoken, { target: { value: "   " } });
    expect(add).toHaveProperty("disabled", true);
    fireEvent.change(spoken, { target: { value: " Tyge" } });
    expect(add).toHaveProperty("disabled", false);
    expect(screen.getByRole("checkbox")).toHaveProperty("checked", true);
    if (untick) fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(add);
    await screen.findByText("Tadhg");
    expect(saves()).toEqual([
      { projectId: "p1", word: "Tadhg", ipaOrRespell: "Tyge", saveToStudio: toStudio },
    ]);
    expect(word).toHaveProperty("value", "");
    expect(spoken).toHaveProperty("value", "");
    expect(backend.callsOf("list_pronunciations")).toHaveLength(2);
  });

  it("shows known and unknown names; a name without a spoken form offers only a custom save", async () => {
    await scanned();
    expect(screen.queryByText("Aoife", { selector: ".qlm-name-row strong" })).toBeNull();
    const known = row("Known names from the library", "Siobhan");
    expect(known.textContent).toContain("Siobhan → shiv-AWN Irish");
    expect(within(known).getByRole("textbox")).toHaveProperty("value", "shiv-AWN");
    expect(within(known).getByRole("button", { name: "Play sample" })).toHaveProperty(
      "disabled",
      false,
    );

    const unknown = row("Unknown names — enter a respell", "Qarth");
    expect(within(unknown).queryByRole("button", { name: "Confirm" })).toBeNull();
    const saveCustom = within(unknown).getByRole("button", { name: "Save custom" });
    expect(saveCustom).toHaveProperty("disabled", true);
    expect(within(unknown).getByRole("button", { name: "Play sample" })).toHaveProperty(
      "disabled",
      true,
    );
    fireEvent.change(within(unknown).getByRole("textbox"), { target: { value: " KARTH " } });
    expect(saveCustom).toHaveProperty("disabled", false);
    fireEvent.click(saveCustom);
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(saves()[0]).toEqual({
      projectId: "p1",
      word: "Qarth",
      ipaOrRespell: "KARTH",
      saveToStudio: true,
    });
    // The save re-reads the list; the scan stays until the panel is rebuilt.
    await waitFor(() => expect(backend.callsOf("list_pronunciations")).toHaveLength(2));
    expect(screen.getByRole("list", { name: "Unknown names — enter a respell" })).toBeTruthy();
  });

  it("confirms the database's form, or what was typed over it", async () => {
    await scanned();
    const known = row("Known names from the library", "Siobhan");
    fireEvent.click(within(known).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(saves()).toHaveLength(1));
    fireEvent.change(within(known).getByRole("textbox"), { target: { value: "Shiv-awn " } });
    await waitFor(() =>
      expect(within(known).getByRole("button", { name: "Confirm" })).toHaveProperty(
        "disabled",
        false,
      ),
    );
    fireEvent.click(within(known).getByRole("button", { name: "Confirm" }));
    await waitFor(() => expect(saves()).toHaveLength(2));
    expect(saves().map((s) => s.ipaOrRespell)).toEqual(["shiv-AWN", "Shiv-awn"]);
  });

  it("plays the sample of the form in the field through the local-file URL", async () => {
    await scanned();
    const known = row("Known names from the library", "Siobhan");
    fireEvent.change(within(known).getByRole("textbox"), { target: { value: " Shiv-awn" } });
    fireEvent.click(within(known).getByRole("button", { name: "Play sample" }));
    await waitFor(() => expect(play).toHaveBeenCalledTimes(1));
    expect(backend.callsOf("preview_name_sample")[0].args).toEqual({
      projectId: "p1",
      word: "Siobhan",
      phonetic: "Shiv-awn",
    });
    const audio = play.mock.contexts[0] as HTMLAudioElement;
    expect(audio.src).toContain(`/asset/${encodeURIComponent("/data/name-samples/siobhan.wav")}`);
  });

  it("plays nothing when no sample was written", async () => {
    backend.handlers.preview_name_sample = () => null;
    await scanned();
    const known = row("Known names from the library", "Siobhan");
    fireEvent.click(within(known).getByRole("button", { name: "Play sample" }));
    await waitFor(() => expect(backend.callsOf("preview_name_sample")).toHaveLength(1));
    await waitFor(() => expect(appStore.getState().busy).toBeNull());
    expect(play).not.toHaveBeenCalled();
  });

  it("starts over when a chapter's state changes, but not for an unrelated change", async () => {
    await scanned();
    act(() => appStore.setState({ error: "something else" }));
    expect(screen.getByRole("list", { name: "Known names from the library" })).toBeTruthy();
    act(() => appStore.setState({ chapters: [mkChapter("c1", "mastered")] }));
    expect(screen.queryByRole("list", { name: "Known names from the library" })).toBeNull();
    await waitFor(() => expect(backend.callsOf("list_pronunciations")).toHaveLength(2));
  });

  it("checks flagged words and saves a dictionary form as the respelling", async () => {
    await shown();
    fireEvent.click(screen.getByRole("button", { name: "Check these words" }));
    await screen.findByRole("list", { name: "Flagged words" });
    const heard = row("Flagged words", "Siobhan");
    expect(heard.textContent).toContain(
      "Siobhan → shiv-AWN · heard “see oban” · ASR did not hear this name.",
    );
    expect(heard.querySelector("audio")!.getAttribute("src")).toBe(
      `/asset/${encodeURIComponent("/data/name-samples/s.wav")}`,
    );
    const silent = row("Flagged words", "Qarth");
    expect(silent.querySelector("audio")).toBeNull();
    expect(within(silent).queryByRole("button", { name: "Save respell" })).toBeNull();
    fireEvent.click(within(heard).getByRole("button", { name: "Save respell" }));
    await waitFor(() => expect(saves()).toHaveLength(1));
    expect(saves()[0]).toEqual({
      projectId: "p1",
      word: "Siobhan",
      ipaOrRespell: "shiv-AWN",
      saveToStudio: true,
    });
  });

  it("a failed list read shows no spellings rather than failing the panel", async () => {
    backend.handlers.list_pronunciations = () => {
      throw "database is locked";
    };
    render(<NamesPanel projectId="p1" />);
    await waitFor(() => expect(backend.warnings.length).toBeGreaterThan(0));
    expect(screen.queryByRole("list", { name: "Pronunciations" })).toBeNull();
    expect(appStore.getState().error).toBeNull();
  });
});

describe("ImprovementProposalsPanel", () => {
  const report = {
    current_cycle: 2,
    hypotheses: [
      {
        hypothesis_id: "H-1",
        description: "Respell Siobhan",
        category: "lexicon",
        baseline_wer: 12,
        expected_wer: 8,
        test_status: "proposed",
      },
      {
        hypothesis_id: "H-2",
        description: "Slower pace",
        category: "temperature",
        baseline_wer: 12,
        expected_wer: 11,
        test_status: "accepted",
      },
    ],
    applied: ["H-2"],
  };

  it("accepts a proposal with no name and shows the answered report", async () => {
    const backend2 = installFakeBackend({
      get_evolution_report: () => report,
      accept_evolution_hypothesis: () => ({ ...report, applied: ["H-2", "H-1"] }),
    });
    render(<ImprovementProposalsPanel />);
    const accept = await screen.findByRole("button", { name: "Accept" });
    expect(screen.getByRole("button", { name: "Accepted" })).toHaveProperty("disabled", true);
    expect(screen.getByText("lexicon · published 12% → proposed 8% · proposed")).toBeTruthy();
    fireEvent.click(accept);
    await waitFor(() =>
      expect(screen.getAllByRole("button", { name: "Accepted" })).toHaveLength(2),
    );
    expect(backend2.callsOf("accept_evolution_hypothesis")[0].args).toEqual({
      hypothesisId: "H-1",
      word: null,
      ipaOrRespell: null,
    });
  });

  it("with no report says there is none", async () => {
    installFakeBackend({ get_evolution_report: () => ({ hypotheses: [], applied: [] }) });
    render(<ImprovementProposalsPanel />);
    expect(await screen.findByText("No proposal report on this computer yet.")).toBeTruthy();
  });
});
