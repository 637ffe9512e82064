import { api } from "../api";
import { Button, Hint, Panel, Pill } from "../components/ui";
import { fileNameOf, labMeasurements } from "../logic/delivery";
import { episodeCode } from "../logic/podcast";
import { projectTypeOf } from "../logic/tabs";
import { appStore, runAction, useAppStore } from "../store";
import type { AudioQcReport } from "../types";
import "./delivery.css";

// Not disabled while other work runs: fixes of different files may go side by side.
function renormalize(path: string) {
  return runAction("Renormalizing", async () => {
    await api.fixAudioIssues(path, "renormalize");
    await appStore.getState().reloadProjectData();
  });
}

/** A file of the masters folder can be fixed in place; an episode's MP3 is made again instead. */
const isMaster = (path: string) => /\/masters\/[^/]+$/.test(path);

function ReportRow({ report, title }: { report: AudioQcReport; title?: string }) {
  const name = title ?? fileNameOf(report.path);
  return (
    <li className="qlm-list-row">
      <div className="qlm-qc-text">
        <strong>{name}</strong>
        <span className="qlm-qc-detail qlm-mono">{labMeasurements(report)}</span>
        {report.issues.length > 0 && (
          <ul className="qlm-issue-list">
            {report.issues.map((issue, i) => (
              <li key={i}>{issue}</li>
            ))}
          </ul>
        )}
      </div>
      <div className="qlm-row-actions">
        {isMaster(report.path) && (
          <Button
            variant="quiet"
            aria-label={`Fix: renormalize ${name}`}
            onClick={() => void renormalize(report.path)}
          >
            Fix: renormalize
          </Button>
        )}
        <Pill kind={report.passed ? "pass" : "fail"}>{report.passed ? "pass" : "fail"}</Pill>
      </div>
    </li>
  );
}

/** Every mastered file of the project measured against the ACX targets, with a fix each. */
export function AudioLabScreen() {
  const project = useAppStore((s) => s.project);
  const reports = useAppStore((s) => s.reports);
  const episodes = useAppStore((s) => s.episodes);
  if (!project) return null;
  const isShow = projectTypeOf(project) === "show";
  // An episode's MP3 goes by its episode's code and title.
  const titleOf = (path: string) => {
    const e = episodes.find((x) => x.audio_path === path);
    return e ? `${episodeCode(e.episode_number)} ${e.title}` : undefined;
  };
  return (
    <Panel title="Local Audio Lab">
      <Hint>
        Targets: RMS −23…−18 dB (aim −20), peak ≤ −3 dB, noise ≤ −60 dB, 44.1 kHz, ≥192 kbps CBR
        MP3.
      </Hint>
      {reports.length === 0 ? (
        <Hint>
          {isShow
            ? "No episode MP3s yet. Generate episode audio in the Studio first."
            : "No mastered MP3s yet. Generate and master chapters first."}
        </Hint>
      ) : (
        <ul className="qlm-list" aria-label="Mastered files">
          {reports.map((r) => (
            <ReportRow key={r.path} report={r} title={titleOf(r.path)} />
          ))}
        </ul>
      )}
    </Panel>
  );
}
