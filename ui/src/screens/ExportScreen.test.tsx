import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Chapter, ExportResult, Project } from "../types";
import { ExportScreen } from "./ExportScreen";

const project = {
  id: "p1",
  title: "Harbour Lights",
  source_path: "/books/harbour.md",
  source_format: "md",
} as Project;

const chapter = (n: number, state: string, master: boolean, raw = master): Chapter =>
  ({
    id: `c${n}`,
    chapter_number: n,
    title: `Title ${n}`,
    state,
    audio_raw_path: raw ? `/raw/${n}.wav` : null,
    audio_master_path: master ? `/m/${n}.mp3` : null,
  }) as Chapter;

const exported: ExportResult = {
  export_dir: "/out/Harbour_Lights/20261217_140000",
  packs: ["google-play", "kobo", "direct"],
  acx_policy_warned: true,
  wide_zip: "/out/Harbour_Lights/20261217_140000/wide-distribution.zip",
  evidence_path: "/out/Harbour_Lights/20261217_140000/EVIDENCE.txt",
  not_included: ["acx: ACX requires a human narrator.", "apple: Apple only takes its own."],
  names_miss: "2 names were heard wrong: Aoife, Siobhan.",
};

let backend: FakeBackend;

beforeEach(() => {
  appStore.setState(initialData);
  backend = installFakeBackend({
    list_chapters: () => appStore.getState().chapters,
    run_audio_lab: () => [],
    get_compliance_checklist: () => [],
    list_royalty_parties: () => [],
    compute_royalties: () => null,
    get_project: () => project,
    export_packs: () => exported,
    save_audio_copy: () => "/home/me/Listen/Harbour Lights",
    open_export_folder: () => null,
  });
  appStore.setState({
    project,
    chapters: [chapter(1, "qc_pass", true), chapter(2, "qc_pass", true)],
  });
});

afterEach(cleanup);

const exportButton = () => screen.getByRole("button", { name: "Export all packs" });
const ack = (name: RegExp) => screen.queryByRole("checkbox", { name });

describe("ExportScreen", () => {
  it("shows a web-sourced book only its personal listening", () => {
    appStore.setState({
      project: { ...project, source_format: "web", source_path: "https://ex.com/a" },
    });
    render(<ExportScreen />);
    expect(screen.getByRole("heading", { name: "Personal listening" })).toBeTruthy();
    expect(
      screen.getByText(/It was imported from https:\/\/ex\.com\/a, so the writing/),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Export all packs" })).toBeNull();
    expect(screen.getByRole("button", { name: "Save audio to a folder" }).className).toContain(
      "is-primary",
    );
  });

  it("offers no audio copy before anything is narrated", () => {
    appStore.setState({ chapters: [chapter(1, "split", false)] });
    render(<ExportScreen />);
    expect(screen.getByRole("button", { name: "Save audio to a folder" })).toHaveProperty(
      "disabled",
      true,
    );
    expect(screen.getByText(/Generate the chapters in Studio first/)).toBeTruthy();
  });

  it("saves audio into the chosen folder and opens it; a cancelled box does nothing", async () => {
    appStore.setState({ chapters: [chapter(1, "generated", false, true)] });
    backend.pluginStatus = 200;
    backend.pluginAnswer = null;
    render(<ExportScreen />);
    const save = screen.getByRole("button", { name: "Save audio to a folder" });
    fireEvent.click(save);
    await waitFor(() => expect(backend.pluginCalls).toHaveLength(1));
    expect(backend.pluginCalls[0]).toEqual({
      path: "/plugin/dialog/open",
      body: {
        multiple: false,
        directory: true,
        filters: [],
        title: "Choose where to save the audio",
      },
    });
    expect(backend.callsOf("save_audio_copy")).toHaveLength(0);

    backend.pluginAnswer = "/home/me/Listen";
    fireEvent.click(save);
    await waitFor(() => expect(backend.callsOf("open_export_folder")).toHaveLength(1));
    expect(backend.callsOf("save_audio_copy")[0].args).toEqual({
      projectId: "p1",
      destDir: "/home/me/Listen",
    });
    expect(backend.callsOf("open_export_folder")[0].args).toEqual({
      path: "/home/me/Listen/Harbour Lights",
      reveal: false,
    });
  });

  it.each([
    ["every chapter mastered", [chapter(1, "qc_pass", true), chapter(2, "qc_pass", true)], false],
    [
      "no chapter mastered",
      [chapter(1, "generated", false, true), chapter(2, "split", false)],
      false,
    ],
    [
      "one of two mastered",
      [chapter(1, "qc_pass", true), chapter(2, "generated", false, true)],
      true,
    ],
  ])("with %s the partial-book box shows: %s", (_name, chapters, shown) => {
    appStore.setState({ chapters });
    render(<ExportScreen />);
    expect(!!ack(/^Export a partial book/)).toBe(shown);
  });

  it("names the QC failures and the unmastered chapters in their boxes", () => {
    appStore.setState({
      chapters: [
        chapter(3, "qc_fail", true),
        chapter(5, "generated", false, true),
        chapter(7, "qc_fail", true),
      ],
    });
    render(<ExportScreen />);
    expect(ack(/^Export with QC failures/)!.closest("label")!.textContent).toBe(
      "Export with QC failures — 2 chapters failed Audio Lab: 3. Title 3; 7. Title 7",
    );
    expect(ack(/^Export a partial book/)!.closest("label")!.textContent).toBe(
      "Export a partial book — 1 of 3 chapters is not mastered and will be left out: 5. Title 5",
    );
  });

  it("exports only once the ACX gate is ticked, with every box as ticked, and shows the result", async () => {
    appStore.setState({
      chapters: [chapter(1, "qc_fail", true), chapter(2, "generated", false, true)],
      busy: "Mastering project",
    });
    render(<ExportScreen />);
    expect(exportButton()).toHaveProperty("disabled", true);
    fireEvent.click(ack(/^I understand ACX/)!);
    // It stays usable while other work runs.
    expect(exportButton()).toHaveProperty("disabled", false);
    fireEvent.click(ack(/^Export a partial book/)!);
    fireEvent.click(exportButton());
    await waitFor(() => expect(backend.callsOf("get_project")).toHaveLength(1));
    expect(backend.callsOf("export_packs")[0].args).toEqual({
      projectId: "p1",
      acknowledgeAcxPolicy: true,
      acknowledgeQcFailures: false,
      acknowledgePartialBook: true,
    });
    const result = screen.getByText("Wide-distribution pack written").parentElement!.parentElement!;
    expect(within(result).getByText(exported.wide_zip!)).toBeTruthy();
    expect(within(result).getByText("No pack for these stores.")).toBeTruthy();
    expect(within(result).getByText("acx: ACX requires a human narrator.")).toBeTruthy();
    expect(within(result).getByText("apple: Apple only takes its own.")).toBeTruthy();
    expect(within(result).getByText(/2 names were heard wrong/).textContent).toBe(
      "Names miss in this pack. 2 names were heard wrong: Aoife, Siobhan.",
    );
    expect(result.textContent).toContain(
      "Unzip it — EVIDENCE.txt, LEXICON.json, CHECKS.json, PROVENANCE.json, DISCLOSURE.txt, MANIFEST.json, and chapter MP3s.",
    );
  });

  it("opens the zip, the evidence and the folder of a last export read back without its optional members", async () => {
    const dir = "/out/Harbour_Lights/20261201_090000";
    act(() =>
      appStore.setState({ lastExport: { export_dir: dir, packs: [], acx_policy_warned: true } }),
    );
    render(<ExportScreen />);
    expect(screen.queryByText("No pack for these stores.")).toBeNull();
    expect(screen.getByText(`${dir}/wide-distribution.zip`)).toBeTruthy();
    for (const name of ["Reveal zip", "Open EVIDENCE.txt", "Open folder"])
      fireEvent.click(screen.getByRole("button", { name }));
    await waitFor(() => expect(backend.callsOf("open_export_folder")).toHaveLength(3));
    expect(backend.callsOf("open_export_folder").map((c) => c.args)).toEqual([
      { path: `${dir}/wide-distribution.zip`, reveal: true },
      { path: `${dir}/EVIDENCE.txt`, reveal: false },
      { path: dir, reveal: false },
    ]);
    expect(appStore.getState().busy).toBeNull();

    backend.handlers.open_export_folder = () => {
      throw "Path does not exist";
    };
    fireEvent.click(screen.getByRole("button", { name: "Open folder" }));
    await waitFor(() => expect(appStore.getState().error).toBe("Path does not exist"));
  });

  it("keeps the store table folded until asked", () => {
    render(<ExportScreen />);
    const details = screen.getByText("Which stores take this book").closest("details")!;
    expect(details.open).toBe(false);
    expect(within(details).getAllByRole("listitem", { hidden: true })).toHaveLength(8);
  });
});
