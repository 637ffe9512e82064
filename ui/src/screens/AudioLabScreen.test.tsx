import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { AudioQcReport, Project } from "../types";
import { AudioLabScreen } from "./AudioLabScreen";

const project = { id: "p1", title: "Book", source_format: "md" } as Project;

const report = (name: string, patch: Partial<AudioQcReport> = {}): AudioQcReport => ({
  id: `qc-${name}`,
  audio_file_id: `file-${name}`,
  path: `/data/projects/p1/masters/${name}`,
  rms_db: -20.04,
  peak_db: -3.5,
  noise_floor_db: -65,
  sample_rate: 44100,
  bitrate: 192,
  is_cbr: true,
  channels: 1,
  duration_seconds: 62.25,
  file_size_bytes: 1494000,
  head_silence_seconds: 0.75,
  tail_silence_seconds: 2.5,
  issues: [],
  passed: true,
  ...patch,
});

let backend: FakeBackend;
let reports: AudioQcReport[];

beforeEach(() => {
  appStore.setState(initialData);
  reports = [
    report("01_Harbour.mp3", {
      rms_db: -26.3,
      passed: false,
      issues: ["RMS -26.3 dB below -23 dB"],
    }),
    report("02_Quay.mp3", { issues: ["WARN: tail room tone 5.2 s over 5.0 s"] }),
  ];
  backend = installFakeBackend({
    list_chapters: () => [],
    run_audio_lab: () => reports,
    get_compliance_checklist: () => [],
    list_royalty_parties: () => [],
    compute_royalties: () => null,
    fix_audio_issues: ({ path }) => {
      reports = reports.map((r) =>
        r.path === path ? { ...r, rms_db: -20.1, issues: [], passed: true } : r,
      );
      return reports[0];
    },
  });
  appStore.setState({ project, reports });
});

afterEach(cleanup);

const row = (name: string) => screen.getByText(name).closest("li")!;

describe("AudioLabScreen", () => {
  it("shows the empty-state hint without mastered files", () => {
    appStore.setState({ reports: [] });
    render(<AudioLabScreen />);
    expect(
      screen.getByText("No mastered MP3s yet. Generate and master chapters first."),
    ).toBeTruthy();
  });

  it("shows each file with its levels, issues and verdict; warnings alone still pass", () => {
    render(<AudioLabScreen />);
    const first = row("01_Harbour.mp3");
    expect(
      within(first).getByText("RMS -26.3 dB · Peak -3.5 dB · 44100 Hz · 192 kbps · 62.3s"),
    ).toBeTruthy();
    expect(within(first).getByText("RMS -26.3 dB below -23 dB")).toBeTruthy();
    expect(within(first).getByText("fail").className).toContain("is-fail");
    const second = row("02_Quay.mp3");
    expect(within(second).getByText("WARN: tail room tone 5.2 s over 5.0 s")).toBeTruthy();
    expect(within(second).getByText("pass").className).toContain("is-pass");
  });

  it("renormalizes one file and shows the lab as measured again", async () => {
    render(<AudioLabScreen />);
    fireEvent.click(
      within(row("01_Harbour.mp3")).getByRole("button", { name: /Fix: renormalize/ }),
    );
    await waitFor(() => expect(within(row("01_Harbour.mp3")).queryByText("fail")).toBeNull());
    expect(backend.callsOf("fix_audio_issues")[0].args).toEqual({
      path: "/data/projects/p1/masters/01_Harbour.mp3",
      action: "renormalize",
    });
    expect(backend.callsOf("run_audio_lab")).toHaveLength(1);
    expect(within(row("01_Harbour.mp3")).getByText("pass")).toBeTruthy();
  });

  it("keeps the list and shows the text when a fix fails, even while other work runs", async () => {
    backend.handlers.fix_audio_issues = () => {
      throw "renormalize failed";
    };
    appStore.setState({ busy: "Mastering project" });
    render(<AudioLabScreen />);
    const fix = within(row("01_Harbour.mp3")).getByRole("button", { name: /Fix: renormalize/ });
    expect(fix).toHaveProperty("disabled", false);
    fireEvent.click(fix);
    await waitFor(() => expect(appStore.getState().error).toBe("renormalize failed"));
    expect(backend.callsOf("run_audio_lab")).toHaveLength(0);
    expect(within(row("01_Harbour.mp3")).getByText("fail")).toBeTruthy();
  });
});
