import { describe, expect, it } from "vitest";
import {
  detailRows,
  mediaBaseFieldValue,
  downloadView,
  installLogPath,
  machineLine,
  machinePill,
  megabytes,
  optionalText,
  setupRows,
  speechEngineName,
  updateAlertText,
} from "./settingsView";
import type { MachineCheck, ModelStatus } from "../types";

const GIB = 1024 ** 3;
const check = (over: Partial<MachineCheck> = {}): MachineCheck => ({
  apple_silicon: false,
  ram_bytes: 16 * GIB,
  free_disk_bytes: 120.4 * GIB,
  install_problems: [],
  warnings: [],
  ...over,
});
const status = (over: Partial<ModelStatus> = {}): ModelStatus =>
  ({
    ffmpeg_available: true,
    supports_cloning: false,
    neural_engine_installed: false,
    engine_starting: false,
    llm_installed: false,
    models_dir: "/d/models",
    ...over,
  }) as ModelStatus;

describe("machine row", () => {
  it.each([
    [check(), "Intel · 16 GB memory · 120 GB free"],
    [
      check({ apple_silicon: true, ram_bytes: 8.4 * GIB }),
      "Apple Silicon · 8 GB memory · 120 GB free",
    ],
    [check({ free_disk_bytes: null }), "Intel · 16 GB memory"],
    [check({ free_disk_bytes: 0 }), "Intel · 16 GB memory · 0 GB free"],
    // The processor's real maker, when the program names it, over the two-maker guess.
    [check({ cpu_maker: "AMD" }), "AMD · 16 GB memory · 120 GB free"],
    [check({ apple_silicon: true, cpu_maker: "ARM" }), "ARM · 16 GB memory · 120 GB free"],
    [
      check({ apple_silicon: true, cpu_maker: "Apple" }),
      "Apple Silicon · 16 GB memory · 120 GB free",
    ],
    [check({ cpu_maker: "" }), "Intel · 16 GB memory · 120 GB free"],
  ])("%# → %s", (c, line) => {
    expect(machineLine(c)).toBe(line);
  });

  it.each([
    [check(), "pass", "supported"],
    [check({ warnings: ["Low disk"] }), "warn", "supported"],
    [
      check({ warnings: ["Low disk"], install_problems: ["Too little memory."] }),
      "fail",
      "not supported",
    ],
  ])("pill %#", (c, kind, text) => {
    expect(machinePill(c)).toEqual({ kind, text });
  });
});

describe("download progress", () => {
  it.each([
    [
      { received_bytes: 37.5 * 1024 * 1024, total_bytes: 75 * 1024 * 1024 },
      "50% · 38 MB of 75 MB",
      50,
    ],
    [{ received_bytes: 5 * 1024 * 1024, total_bytes: 0 }, "5 MB", 10],
  ])("%#", (bytes, line, meter) => {
    const v = downloadView({
      key: "whisper",
      label: "Whisper tiny",
      done: false,
      error: null,
      ...bytes,
    });
    expect(v).toEqual({ label: "Whisper tiny", line, meterPercent: meter });
  });

  it("megabytes round to whole numbers", () => {
    expect(megabytes(1.5 * 1024 * 1024)).toBe("2 MB");
  });
});

describe("setup rows", () => {
  const texts = (rows: ReturnType<typeof setupRows>) =>
    rows.map(
      (r) => `${r.done ? "done" : r.button + (r.buttonDisabled ? " (disabled)" : "")}: ${r.line}`,
    );

  it("a machine with install problems shows them instead of the voice row's to-do text", () => {
    const [voice] = setupRows(
      status(),
      check({ install_problems: ["Needs 8 GB.", "Needs 10 GB free."] }),
      false,
      false,
    );
    expect(voice.line).toBe("Needs 8 GB. Needs 10 GB free.");
    expect(voice.button).toBe("Set up");
    expect(voice.buttonDisabled).toBe(true);
  });

  it("install problems do not hide the state of an installed engine", () => {
    const [voice] = setupRows(
      status({ neural_engine_installed: true, engine_starting: true }),
      check({ install_problems: ["x"] }),
      false,
      false,
    );
    expect(voice.line).toBe("Installed — starting up (up to a minute after launch).");
    expect(voice.button).toBe("Reinstall");
  });

  it.each([
    [
      "all off, idle",
      status(),
      false,
      false,
      [
        "Set up: Adds the voice engine that reads your book in a voice you record. About 3 GB, a few minutes, once. Nothing to install first — the app fetches what it needs.",
        "Download: Downloads a small speech-to-text model (~75 MB) so the app can catch missed sentences and mispronounced names. Also install whisper.cpp (with your package manager) if the check still says it is missing. Audio never leaves this computer.",
        "Download: Adds a writing model that finds chapter breaks and drafts blurbs on this computer. About 2 GB, once. Without it the app uses a simpler built-in splitter.",
      ],
    ],
    [
      "all on, no engine names",
      status({
        supports_cloning: true,
        neural_engine_installed: true,
        asr_available: true,
        asr_engine: null,
        llm_installed: true,
      }),
      false,
      false,
      [
        "done: On. Voices you record are used for narration.",
        "done: On (local Whisper). Generated chapters are transcribed on this computer.",
        "done: On, running on this computer (local model).",
      ],
    ],
    [
      "installed but not running, download in progress",
      status({
        neural_engine_installed: true,
        asr_available: true,
        asr_engine: "pocketsphinx",
        llm_installed: true,
        llm_model_name: "tiny.gguf",
      }),
      false,
      true,
      [
        "Reinstall: Installed, but not running — restarting it automatically.",
        "done: On (pocketsphinx). Generated chapters are transcribed on this computer.",
        "done: On, running on this computer (tiny.gguf).",
      ],
    ],
  ])("%s", (_name, models, busy, downloading, expected) => {
    expect(texts(setupRows(models, check(), busy, downloading))).toEqual(expected);
  });

  it("downloads wait for a running download and every button for a running action", () => {
    const idle = setupRows(status(), check(), false, true).map((r) => r.buttonDisabled);
    expect(idle).toEqual([false, true, true]);
    expect(setupRows(status(), check(), true, false).every((r) => r.buttonDisabled)).toBe(true);
  });
});

describe("detail rows", () => {
  const rows = (m: ModelStatus | null, preferred: string | null = null) =>
    detailRows(m, preferred ? { preferred } : null).map((r) => `${r.label}=${r.value} [${r.kind}]`);

  it("everything present", () => {
    expect(
      rows(
        status({
          ffmpeg_version: "5.1.6",
          ffmpeg_bundled: true,
          llama_available: true,
          llama_bundled: false,
          llm_installed: true,
          llm_model_name: "m.gguf",
          llm_preferred: "llama.cpp",
          tts_engine: "chatterbox",
          supports_cloning: true,
          tts_device: null,
          python_available: "/usr/bin/python3",
        }),
        "helvaner",
      ),
    ).toEqual([
      "Audio engine=FFmpeg 5.1.6 (bundled) [pass]",
      "Writing model runner=llama.cpp (from this computer) [pass]",
      "Writing model=m.gguf [pass]",
      "Chosen for drafting=llama.cpp [info]",
      "Speech engine=chatterbox [pass]",
      "Voice engine=active (cpu) [pass]",
      "Python for the voice engine=/usr/bin/python3 [info]",
    ]);
  });

  it("nothing present, drafting choice from the language-model status", () => {
    expect(
      rows(
        status({ ffmpeg_available: false, tts_engine: "flite", neural_engine_installed: true }),
        "heuristic",
      ),
    ).toEqual([
      "Audio engine=unavailable [fail]",
      "Writing model runner=unavailable [warn]",
      "Writing model=not downloaded [warn]",
      "Chosen for drafting=heuristic [info]",
      "Speech engine=voice engine (flite) [warn]",
      "Voice engine=installed — starting [warn]",
      "Python for the voice engine=— [info]",
    ]);
  });

  it("FFmpeg without a version reads ready", () => {
    expect(rows(status({ ffmpeg_version: null }))[0]).toBe(
      "Audio engine=FFmpeg ready (from this computer) [pass]",
    );
    expect(rows(null)[3]).toBe("Chosen for drafting=— [info]");
  });
});

describe("names the user reads", () => {
  it.each([
    ["macos-say", "system voice (espeak-ng)"],
    ["espeak-ng", "system voice (espeak-ng)"],
    ["flite", "voice engine (flite)"],
    ["chatterbox", "chatterbox"],
    ["mock", "mock"],
  ])("the speech engine stored as %s reads %s", (label, shown) => {
    expect(speechEngineName(label)).toBe(shown);
  });

  it.each([
    [
      "/home/a/.local/share/com.tarnholt.quillmere/models",
      "/home/a/.local/share/com.tarnholt.quillmere",
    ],
    ["/d/models/", "/d"],
    ["/d/my models", "/d/my models"],
  ])("the install log beside the models folder %s", (dir, data) => {
    expect(installLogPath(status({ models_dir: dir }))).toBe(`${data}/neural-engine-install.log`);
  });

  it("no install log without a models folder", () => {
    expect(installLogPath(null)).toBeUndefined();
    expect(installLogPath(status({ models_dir: "" }))).toBeUndefined();
  });
});

describe("settings text", () => {
  it.each([
    [
      { update_available: false, message: "You are up to date.", download_url: "https://x" },
      "You are up to date.",
    ],
    [
      { update_available: true, message: "0.3.0 is out.", download_url: "https://dl/q.deb" },
      "0.3.0 is out.\n\nDownload: https://dl/q.deb",
    ],
    [
      { update_available: true, message: "0.3.0 is out.", download_url: "" },
      "0.3.0 is out.\n\nDownload: landing page",
    ],
  ])("update alert %#", (answer, text) => {
    expect(updateAlertText(answer)).toBe(text);
  });

  it.each([
    ["", null],
    [" ", " "],
    ["Synthetic narration.", "Synthetic narration."],
  ])("optional field %j stores %j", (typed, stored) => {
    expect(optionalText(typed)).toBe(stored);
  });
});

describe("mediaBaseFieldValue", () => {
  it.each([
    [null, ""],
    ["[YOUR MEDIA BASE URL]", ""],
    ["https://media.example.com/show", "https://media.example.com/show"],
  ])("%j shows as %j", (stored, shown) => expect(mediaBaseFieldValue(stored)).toBe(shown));
});
