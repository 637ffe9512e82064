// What the settings screen says about the machine, the engines and downloads.
import type { LlmStatus, MachineCheck, ModelDownloadPayload, ModelStatus } from "../types";
import type { PillKind } from "./presentation";

const GIB = 1024 ** 3;

export function megabytes(bytes: number): string {
  return `${Math.round(bytes / 1024 / 1024)} MB`;
}

/** The processor as the machine line names it: its real maker when the back end tells. */
export function processorName(check: MachineCheck): string {
  if (check.cpu_maker === "Apple") return "Apple Silicon";
  if (check.cpu_maker) return check.cpu_maker;
  return check.apple_silicon ? "Apple Silicon" : "Intel";
}

export function machineLine(check: MachineCheck): string {
  let line = `${processorName(check)} · ${Math.round(check.ram_bytes / GIB)} GB memory`;
  if (check.free_disk_bytes !== null && check.free_disk_bytes !== undefined) {
    line += ` · ${(check.free_disk_bytes / GIB).toFixed(0)} GB free`;
  }
  return line;
}

export function machinePill(check: MachineCheck): { kind: PillKind; text: string } {
  if (check.install_problems.length > 0) return { kind: "fail", text: "not supported" };
  return { kind: check.warnings.length > 0 ? "warn" : "pass", text: "supported" };
}

export interface DownloadView {
  label: string;
  line: string;
  meterPercent: number;
}

export function downloadView(p: ModelDownloadPayload): DownloadView {
  if (p.total_bytes > 0) {
    const pct = (p.received_bytes / p.total_bytes) * 100;
    return {
      label: p.label,
      line: `${Math.round(pct)}% · ${megabytes(p.received_bytes)} of ${megabytes(p.total_bytes)}`,
      meterPercent: pct,
    };
  }
  return { label: p.label, line: megabytes(p.received_bytes), meterPercent: 10 };
}

export interface SetupRow {
  key: "voice" | "asr" | "llm";
  title: string;
  done: boolean;
  line: string;
  button: string;
  buttonDisabled: boolean;
}

export function setupRows(
  models: ModelStatus | null,
  check: MachineCheck | null,
  busy: boolean,
  downloading: boolean,
): SetupRow[] {
  const m = models;
  const problems = check?.install_problems ?? [];
  const installed = !!m?.neural_engine_installed;

  const voiceDone = !!m?.supports_cloning;
  let voiceLine: string;
  if (voiceDone) voiceLine = "On. Voices you record are used for narration.";
  else if (installed)
    voiceLine = m?.engine_starting
      ? "Installed — starting up (up to a minute after launch)."
      : "Installed, but not running — restarting it automatically.";
  else
    voiceLine =
      "Adds the voice engine that reads your book in a voice you record. About 3 GB, a few minutes, once. Nothing to install first — the app fetches what it needs.";
  if (!installed && problems.length > 0) voiceLine = problems.join(" ");

  const asrDone = !!m?.asr_available;
  const asrLine = asrDone
    ? `On (${m?.asr_engine || "local Whisper"}). Generated chapters are transcribed on this computer.`
    : "Downloads a small speech-to-text model (~75 MB) so the app can catch missed sentences and mispronounced names. Also install whisper.cpp (with your package manager) if the check still says it is missing. Audio never leaves this computer.";

  const llmDone = !!m?.llm_installed;
  const llmLine = llmDone
    ? `On, running on this computer (${m?.llm_model_name || "local model"}).`
    : "Adds a writing model that finds chapter breaks and drafts blurbs on this computer. About 2 GB, once. Without it the app uses a simpler built-in splitter.";

  return [
    {
      key: "voice",
      title: "Narrate in your own voice",
      done: voiceDone,
      line: voiceLine,
      button: installed ? "Reinstall" : "Set up",
      buttonDisabled: busy || problems.length > 0,
    },
    {
      key: "asr",
      title: "Check narration against the manuscript",
      done: asrDone,
      line: asrLine,
      button: "Download",
      buttonDisabled: busy || downloading,
    },
    {
      key: "llm",
      title: "Smarter chapter splitting",
      done: llmDone,
      line: llmLine,
      button: "Download",
      buttonDisabled: busy || downloading,
    },
  ];
}

export interface DetailRow {
  label: string;
  value: string;
  kind: PillKind;
}

export function detailRows(m: ModelStatus | null, llm: LlmStatus | null): DetailRow[] {
  const where = (bundled: boolean | undefined) =>
    bundled ? " (bundled)" : " (from this computer)";
  const ffmpeg = !!m?.ffmpeg_available;
  const llama = !!m?.llama_available;
  return [
    {
      label: "Audio engine",
      value: ffmpeg
        ? `FFmpeg ${m?.ffmpeg_version || "ready"}${where(m?.ffmpeg_bundled)}`
        : "unavailable",
      kind: ffmpeg ? "pass" : "fail",
    },
    {
      label: "Writing model runner",
      value: llama ? `llama.cpp${where(m?.llama_bundled)}` : "unavailable",
      kind: llama ? "pass" : "warn",
    },
    {
      label: "Writing model",
      value: m?.llm_model_name || "not downloaded",
      kind: m?.llm_installed ? "pass" : "warn",
    },
    {
      label: "Chosen for drafting",
      value: m?.llm_preferred || llm?.preferred || "—",
      kind: "info",
    },
    {
      label: "Speech engine",
      value: m?.tts_engine ? speechEngineName(m.tts_engine) : "—",
      kind: m?.tts_engine === "chatterbox" ? "pass" : "warn",
    },
    {
      label: "Voice engine",
      value: m?.supports_cloning
        ? `active (${m.tts_device || "cpu"})`
        : m?.neural_engine_installed
          ? "installed — starting"
          : "not installed",
      kind: m?.supports_cloning ? "pass" : "warn",
    },
    {
      label: "Python for the voice engine",
      value: m?.python_available || "—",
      kind: "info",
    },
  ];
}

// The engines as the user knows them; the stored label ("macos-say" for the system
// voice) stays what it is everywhere else.
const SPEECH_ENGINES: Record<string, string> = {
  "macos-say": "system voice (espeak-ng)",
  "espeak-ng": "system voice (espeak-ng)",
  flite: "voice engine (flite)",
};

/** A speech engine's stored label as the user reads it. */
export function speechEngineName(label: string): string {
  return SPEECH_ENGINES[label] ?? label;
}

/** Where the voice-engine installer writes every step's output: beside the models folder. */
export function installLogPath(models: ModelStatus | null): string | undefined {
  const dir = models?.models_dir;
  if (!dir) return undefined;
  return `${dir.replace(/\/models\/?$/, "")}/neural-engine-install.log`;
}

export function updateAlertText(r: {
  update_available: boolean;
  message: string;
  download_url: string | null;
}): string {
  if (!r.update_available) return r.message;
  return `${r.message}\n\nDownload: ${r.download_url || "landing page"}`;
}

/** Optional settings text: an emptied field is stored as null, never "". */
export function optionalText(value: string): string | null {
  return value === "" ? null : value;
}

/** What the feed writes in its links while no media address is set. */
export const MEDIA_BASE_PLACEHOLDER = "[YOUR MEDIA BASE URL]";

/** The media address as a field shows it: the stand-in the feed writes reads as empty. */
export function mediaBaseFieldValue(stored: string | null | undefined): string {
  return !stored || stored === MEDIA_BASE_PLACEHOLDER ? "" : stored;
}
