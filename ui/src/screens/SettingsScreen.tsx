import { useEffect, useRef } from "react";
import { useShallow } from "zustand/react/shallow";
import { api, showAlert } from "../api";
import { Icon } from "../components/Icon";
import { Button, Field, Hint, Labeled, Panel, Pill, Select } from "../components/ui";
import {
  MEDIA_BASE_PLACEHOLDER,
  mediaBaseFieldValue,
  detailRows,
  downloadView,
  installLogPath,
  machineLine,
  machinePill,
  optionalText,
  setupRows,
  updateAlertText,
  type SetupRow,
} from "../logic/settingsView";
import { appStore, runAction, useAppStore } from "../store";
import type { AppSettings } from "../types";

function SetupRowView({ row, onRun }: { row: SetupRow; onRun: () => void }) {
  return (
    <div className="qlm-setup-row">
      <div className="qlm-setup-text">
        <strong>{row.title}</strong>
        <span>{row.line}</span>
      </div>
      {row.done ? (
        <Pill kind="pass">
          <Icon name="check" size={12} stroke={2} /> On
        </Pill>
      ) : (
        <Button variant="primary" icon="download" disabled={row.buttonDisabled} onClick={onRun}>
          {row.button}
        </Button>
      )}
    </div>
  );
}

const edit = (patch: Partial<AppSettings>) => appStore.getState().editSettings(patch);

/** The machine, the optional downloads, and a download under way. */
function SetupPanel() {
  const { machine, download, models, busy } = useAppStore(
    useShallow((s) => ({
      machine: s.machine,
      download: s.download,
      models: s.models,
      busy: s.busy,
    })),
  );
  const runSetup = (label: string, work: () => Promise<string>, logFile?: string) =>
    void appStore.getState().runSetup(label, work, logFile);

  const rows = setupRows(models, machine, !!busy, download !== null);
  const actions: Record<SetupRow["key"], () => void> = {
    voice: () =>
      runSetup(
        "Setting up your voice engine (a few minutes)",
        () => api.installNeuralEngine(true),
        installLogPath(models),
      ),
    asr: () => runSetup("Downloading Whisper tiny", () => api.downloadModel("whisper")),
    llm: () => runSetup("Downloading the writing model", () => api.downloadModel("llm")),
  };
  const progress = download ? downloadView(download) : null;
  const pill = machine ? machinePill(machine) : null;

  return (
    <Panel title="Set up this computer">
      <Hint>
        Everything the app needs to record, narrate and master is already inside it. The two items
        below are optional downloads that make it better: they are large, so they are not part of
        the app itself.
      </Hint>
      <div className="qlm-setup-list">
        {machine && pill && (
          <div className="qlm-setup-row">
            <div className="qlm-setup-text">
              <strong>This computer</strong>
              <span>{machineLine(machine)}</span>
              {[...machine.install_problems, ...machine.warnings].map((line, i) => (
                <Hint key={i}>{line}</Hint>
              ))}
            </div>
            <Pill kind={pill.kind} dot>
              {pill.text}
            </Pill>
          </div>
        )}
        {rows.map((row) => (
          <SetupRowView key={row.key} row={row} onRun={actions[row.key]} />
        ))}
        {progress && (
          <div className="qlm-setup-row is-progress">
            <div className="qlm-setup-text">
              <strong>{progress.label}</strong>
              <span className="qlm-mono">{progress.line}</span>
              <div className="qlm-meter">
                <span style={{ width: `${progress.meterPercent}%` }} />
              </div>
            </div>
          </div>
        )}
      </div>
      {models && !models.ffmpeg_available && (
        <div className="qlm-warning-box">
          <strong>The bundled audio engine will not start.</strong> Install ffmpeg with your package
          manager and open the app again. If that does not help, download the app again.
        </div>
      )}
    </Panel>
  );
}

/** The diagnostic file for support. */
function HelpPanel() {
  const busy = useAppStore((s) => s.busy);
  const diagnostics = () =>
    runAction("Creating a diagnostic file", async () => {
      const path = await api.exportDiagnostics(appStore.getState().project?.id ?? null);
      await appStore.getState().openPlace(path, { reveal: true });
    });
  return (
    <Panel title="Get help">
      <Hint>
        If something goes wrong, create a diagnostic file and attach it to your email. It holds
        logs, versions and this book's check scores — never your manuscript, chapter titles,
        recordings or audio.
      </Hint>
      <div className="qlm-actions-row">
        <Button icon="download" disabled={!!busy} onClick={() => void diagnostics()}>
          Create diagnostic file
        </Button>
      </div>
    </Panel>
  );
}

/** Where files go, how they are made, the podcast's lines; save, and the update check. */
function OutputPanel() {
  const { settings, saved, busy } = useAppStore(
    useShallow((s) => ({ settings: s.settings, saved: s.settingsSaved, busy: s.busy })),
  );
  const focus = useAppStore((s) => s.settingFocus);
  const saveError = useAppStore((s) => s.settingsError);
  const disclosure = useRef<HTMLInputElement>(null);
  // Another screen sent the user here for the disclosure line: it is focused once shown.
  useEffect(() => {
    if (focus !== "feed_disclosure" || !disclosure.current) return;
    disclosure.current.focus();
    disclosure.current.scrollIntoView?.({ block: "center" });
    appStore.getState().setSettingFocus(null);
  }, [focus, settings]);
  const checkUpdates = () =>
    runAction("Checking for updates", async () => {
      showAlert(updateAlertText(await api.checkForUpdates()));
    });
  if (!settings) return null;
  return (
    <Panel title="Audio and output">
      <div className="qlm-form">
        <Labeled label="Where finished files are saved">
          <Field
            value={settings.output_dir}
            onChange={(e) => edit({ output_dir: e.target.value })}
          />
        </Labeled>
        <Labeled label="Channels">
          <Select
            value={settings.default_channels}
            onChange={(e) => edit({ default_channels: e.target.value })}
          >
            <option value="mono">Mono (what ACX expects)</option>
            <option value="stereo">Stereo</option>
          </Select>
        </Labeled>
        <label className="qlm-check">
          <input
            type="checkbox"
            checked={settings.normalize_text !== false}
            onChange={(e) => edit({ normalize_text: e.target.checked })}
          />
          <span>Expand numerals and units before narration (ships with the app)</span>
        </label>
        <Labeled label="Podcast media base URL">
          <Field
            placeholder="https://media.example.com/podcast"
            value={mediaBaseFieldValue(settings.feed_media_base_url)}
            onChange={(e) => {
              edit({ feed_media_base_url: optionalText(e.target.value) });
              appStore.getState().setFeedMediaUrl(e.target.value);
            }}
          />
        </Labeled>
        {!mediaBaseFieldValue(settings.feed_media_base_url) && (
          <Hint>
            No media address yet: the feed&apos;s links read {MEDIA_BASE_PLACEHOLDER} until you
            enter where its files will be hosted.
          </Hint>
        )}
        <Labeled label="Podcast disclosure line">
          <Field
            ref={disclosure}
            placeholder="Synthetic narration."
            value={settings.feed_disclosure ?? ""}
            onChange={(e) => edit({ feed_disclosure: optionalText(e.target.value) })}
          />
        </Labeled>
      </div>
      <div className="qlm-actions-row">
        <Button
          variant="primary"
          disabled={!!busy}
          onClick={() => void appStore.getState().saveSettings()}
        >
          {saved ? "Saved" : "Save settings"}
        </Button>
        {saveError && (
          <span className="qlm-inline-error" role="alert">
            {saveError}
          </span>
        )}
        <Button variant="quiet" disabled={!!busy} onClick={() => void checkUpdates()}>
          Check for updates
        </Button>
      </div>
    </Panel>
  );
}

/** Engine versions, file locations and the optional cloud model, shown on request. */
function TechnicalPanel() {
  const { settings, models, llm, techShown } = useAppStore(
    useShallow((s) => ({
      settings: s.settings,
      models: s.models,
      llm: s.llm,
      techShown: s.techShown,
    })),
  );
  return (
    <Panel
      title="Technical details"
      action={
        <Button variant="quiet" onClick={() => appStore.getState().toggleTechShown()}>
          {techShown ? "Hide" : "Show"}
        </Button>
      }
    >
      {!techShown ? (
        <Hint>
          Engine versions, file locations and the optional cloud model. Only needed when something
          is wrong.
        </Hint>
      ) : (
        <div className="qlm-grid-2">
          <div>
            <div className="qlm-detail-list">
              {detailRows(models, llm).map((row) => (
                <div className="qlm-detail-row" key={row.label}>
                  <span>{row.label}</span>
                  <Pill kind={row.kind}>{row.value}</Pill>
                </div>
              ))}
            </div>
            <Hint>
              Models: <span className="qlm-mono">{models?.models_dir ?? ""}</span>
            </Hint>
            <Hint>
              Audio engine: <span className="qlm-mono">{models?.ffmpeg_path ?? ""}</span>
            </Hint>
          </div>
          {settings && (
            <div className="qlm-form">
              <Hint>
                Optional cloud model. Leave the key empty to keep everything on this computer.
              </Hint>
              <Labeled label="Cloud endpoint">
                <Field
                  placeholder="https://gateway.example.com"
                  value={settings.helvaner_base_url ?? ""}
                  onChange={(e) => edit({ helvaner_base_url: optionalText(e.target.value) })}
                />
              </Labeled>
              <Labeled label="Cloud API key">
                <Field
                  type="password"
                  autoComplete="off"
                  placeholder="hv-…"
                  value={settings.helvaner_api_key ?? ""}
                  onChange={(e) => edit({ helvaner_api_key: optionalText(e.target.value) })}
                />
              </Labeled>
              <Labeled label="Cloud model">
                <Field
                  placeholder="auto/best-free"
                  value={settings.helvaner_model ?? ""}
                  onChange={(e) => edit({ helvaner_model: optionalText(e.target.value) })}
                />
              </Labeled>
              <Labeled label="Voice model size">
                <Select
                  value={settings.tts_model}
                  onChange={(e) => edit({ tts_model: e.target.value })}
                >
                  <option value="nano">Nano (CPU)</option>
                  <option value="turbo">Turbo (GPU)</option>
                </Select>
              </Labeled>
            </div>
          )}
        </div>
      )}
    </Panel>
  );
}

/**
 * The Settings screen, one component per panel. It keeps no state of its own: the settings
 * being edited, the downloads and the engines are the store's (`store/settings`, `store/engine`).
 */
export function SettingsScreen() {
  return (
    <>
      <SetupPanel />
      <HelpPanel />
      <OutputPanel />
      <TechnicalPanel />
    </>
  );
}
