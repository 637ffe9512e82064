import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LIBRARY_FALLBACK_HINT } from "../logic/library";
import { appStore, initialData, runAction } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { StudioLibrary, Voice } from "../types";
import { StudioLibraryPanel } from "./StudioLibraryPanel";

const voices = [
  { id: "v1", name: "Slate", is_stock: true, sample_path: null, consent_confirmed_at: null },
  { id: "v2", name: "Me", is_stock: false, sample_path: "/s.wav", consent_confirmed_at: "t" },
] as Voice[];

let backend: FakeBackend;
let library: StudioLibrary;

beforeEach(() => {
  appStore.setState(initialData);
  library = {
    lexicon: [{ id: "l1", word: "Aoife", ipa_or_respell: "EE-fa" }],
    cast: [{ id: "k1", speaker: "Narrator", voice_id: "v2", voice_name: null }],
    qc_history: [],
    consent: [{ voice_id: "v2", voice_name: "Me", consent_confirmed_at: null }],
    lock_in_note: "",
  };
  backend = installFakeBackend({
    get_studio_library: () => library,
    upsert_studio_lexicon: ({ word, ipaOrRespell }) => {
      const entry = { id: "l2", word: String(word), ipa_or_respell: String(ipaOrRespell) };
      library = { ...library, lexicon: [...library.lexicon, entry] };
      return entry;
    },
    delete_studio_lexicon: ({ id }) => {
      library = { ...library, lexicon: library.lexicon.filter((e) => e.id !== id) };
      return null;
    },
    upsert_studio_cast: () => ({}),
    delete_studio_cast: () => null,
    import_studio_into_project: () => ({ lexicon_copied: 1, cast_copied: 1 }),
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function panel(projectId: string | null = "p1", busy = false, onImported = () => {}) {
  return render(
    <StudioLibraryPanel
      voices={voices}
      projectId={projectId}
      busy={busy}
      runAction={runAction}
      onImported={onImported}
    />,
  );
}

const figure = (caption: string) =>
  screen.getByText(caption).closest(".qlm-figure")!.querySelector(".qlm-figure-value")!.textContent;

describe("StudioLibraryPanel", () => {
  it("saves a trimmed name, empties the fields and shows it; Remove takes it away", async () => {
    panel();
    await screen.findByText("Aoife");
    const save = screen.getByRole("button", { name: "Save name for every book" });
    const word = screen.getByRole("textbox", { name: "Name" });
    const spoken = screen.getByRole("textbox", { name: "Spoken form" });
    fireEvent.change(word, { target: { value: " Siobhan " } });
    fireEvent.change(spoken, { target: { value: "  " } });
    expect(save).toHaveProperty("disabled", true);
    fireEvent.change(spoken, { target: { value: "Shiv-awn " } });
    fireEvent.click(save);
    await screen.findByText("Siobhan");
    expect(backend.callsOf("upsert_studio_lexicon")[0].args).toEqual({
      word: "Siobhan",
      ipaOrRespell: "Shiv-awn",
    });
    expect([word, spoken].map((f) => (f as HTMLInputElement).value)).toEqual(["", ""]);
    expect(figure("NAMES")).toBe("2");

    const row = screen.getByText("Siobhan").closest("li")!;
    fireEvent.click(within(row).getByRole("button", { name: "Remove" }));
    await waitFor(() => expect(screen.queryByText("Siobhan")).toBeNull());
    expect(backend.callsOf("delete_studio_lexicon")[0].args).toEqual({ id: "l2" });
    expect(figure("NAMES")).toBe("1");
  });

  it("saves a voice for a speaker and keeps both filled in", async () => {
    panel();
    await screen.findByText("Narrator → unknown voice");
    const save = screen.getByRole("button", { name: "Save voice for every book" });
    expect(save).toHaveProperty("disabled", true);
    const select = screen.getByRole("combobox", { name: "Voice" });
    expect([...select.querySelectorAll("option")].map((o) => o.textContent)).toEqual([
      "Choose a voice…",
      "Slate",
      "Me (yours)",
    ]);
    fireEvent.change(select, { target: { value: "v1" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Speaker" }), {
      target: { value: " Villain " },
    });
    fireEvent.click(save);
    await waitFor(() => expect(backend.callsOf("get_studio_library")).toHaveLength(2));
    expect(backend.callsOf("upsert_studio_cast")[0].args).toEqual({
      speaker: "Villain",
      voiceId: "v1",
    });
    expect(screen.getByRole("textbox", { name: "Speaker" })).toHaveProperty("value", " Villain ");
    expect(select).toHaveProperty("value", "v1");
  });

  it("imports into the open book, reads again and tells its owner", async () => {
    const onImported = vi.fn();
    panel("p1", false, onImported);
    fireEvent.click(await screen.findByRole("button", { name: "Import into this book" }));
    await waitFor(() => expect(onImported).toHaveBeenCalledTimes(1));
    expect(backend.callsOf("import_studio_into_project")[0].args).toEqual({ projectId: "p1" });
    expect(backend.callsOf("get_studio_library")).toHaveLength(2);
  });

  it("without an open book offers no import; while busy every change is disabled", async () => {
    panel(null, true);
    await screen.findByText("Aoife");
    expect(screen.queryByRole("button", { name: "Import into this book" })).toBeNull();
    for (const b of screen.getAllByRole("button")) expect(b).toHaveProperty("disabled", true);
  });

  it("a failed read shows zero figures and the panel's own hint", async () => {
    backend.handlers.get_studio_library = () => {
      throw "database is locked";
    };
    panel();
    await waitFor(() => expect(backend.warnings.length).toBeGreaterThan(0));
    expect(screen.getByText(LIBRARY_FALLBACK_HINT)).toBeTruthy();
    expect(["NAMES", "VOICES", "QC HISTORY", "CONSENT"].map(figure)).toEqual(["0", "0", "0", "0"]);
    expect(appStore.getState().error).toBeNull();
  });
});
