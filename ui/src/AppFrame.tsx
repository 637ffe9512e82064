import type { ReactNode } from "react";
import { BrandMark } from "./components/BrandMark";
import { Icon } from "./components/Icon";
import {
  levelBarHeight,
  projectChipLine,
  setupCue,
  transportLabel,
} from "./logic/presentation";
import { SETTINGS_TAB, tabTitles, tabsFor, type TabId } from "./logic/tabs";
import type { Chapter, ModelStatus, Project, ProjectType } from "./types";

const LEVEL_BARS = Array.from({ length: 64 }, (_, i) => levelBarHeight(i));

export interface AppFrameProps {
  tab: TabId;
  projectType: ProjectType;
  project: Project | null;
  chapters: Chapter[];
  models: ModelStatus | null;
  actions: ReactNode;
  busy: string | null;
  error: string | null;
  onDismissError: () => void;
  onNavigate: (tab: TabId) => void;
  children: ReactNode;
}

/** Rail, header, scrolling content and transport strip around the current screen. */
export function AppFrame(props: AppFrameProps) {
  const { tab, projectType, project, chapters, models, busy, onNavigate } = props;
  const title = tabTitles[tab];
  const cue = setupCue(models);
  const count = chapters.length;
  const tabs = tabsFor(project ? projectType : "book");

  return (
    <div className="qlm-app">
      <aside className="qlm-rail">
        <div className="qlm-brand">
          <BrandMark size={30} />
          <div>
            <div className="qlm-wordmark">Quillmere</div>
            <div className="qlm-wordmark-sub">Studio</div>
          </div>
        </div>

        <button type="button" className="qlm-chip" onClick={() => onNavigate("projects")}>
          <span className={`qlm-chip-art${project && projectType === "show" ? " is-show" : ""}`}>
            <Icon name={project && projectType === "show" ? "broadcast" : "book"} size={17} />
          </span>
          <span className="qlm-chip-text">
            <span className="qlm-chip-title">{project ? project.title : "No project"}</span>
            <span className="qlm-chip-line">{projectChipLine(project, projectType, count)}</span>
          </span>
        </button>

        <nav className="qlm-nav" aria-label="Production pipeline">
          <div className="qlm-nav-caption">Production pipeline</div>
          {tabs.map((t) => (
            <button
              type="button"
              key={t.id}
              className={`qlm-nav-item${t.id === tab ? " is-active" : ""}`}
              aria-current={t.id === tab ? "page" : undefined}
              onClick={() => onNavigate(t.id)}
            >
              <Icon name={t.icon} size={17} />
              <span className="qlm-nav-label">{t.label}</span>
              {(t.id === "manuscript" || t.id === "episodes") && project && count !== 0 && (
                <span className="qlm-nav-count">{count}</span>
              )}
            </button>
          ))}
        </nav>

        <div className="qlm-rail-foot">
          {cue && (
            <button
              type="button"
              className={`qlm-cue is-${cue.kind}`}
              onClick={() => onNavigate("settings")}
            >
              <span className={`qlm-dot is-${cue.kind}`} />
              <span className="qlm-cue-text">
                <span className="qlm-cue-title">{cue.title}</span>
                <span className="qlm-cue-detail">{cue.detail}</span>
              </span>
            </button>
          )}
          <button
            type="button"
            className={`qlm-nav-item${tab === "settings" ? " is-active" : ""}`}
            aria-current={tab === "settings" ? "page" : undefined}
            onClick={() => onNavigate("settings")}
          >
            <Icon name={SETTINGS_TAB.icon} size={17} />
            <span className="qlm-nav-label">{SETTINGS_TAB.label}</span>
          </button>
        </div>
      </aside>

      <div className="qlm-main">
        <header className="qlm-header">
          <div className="qlm-header-text">
            <h1>{title.title}</h1>
            <p>{title.subtitle}</p>
          </div>
          <div className="qlm-header-actions">
            {busy && <span className="qlm-pill is-info" role="status">{busy}…</span>}
            {props.actions}
          </div>
        </header>

        <main className="qlm-content">
          {props.error && (
            <div className="qlm-banner" role="alert">
              <span className="qlm-banner-text">{props.error}</span>
              <button type="button" className="qlm-banner-dismiss" onClick={props.onDismissError}>
                dismiss
              </button>
            </div>
          )}
          {props.children}
        </main>

        <footer className="qlm-transport">
          <button type="button" className="qlm-play" aria-label="Play">
            <Icon name="play" size={16} stroke={1.8} />
          </button>
          <button type="button" className="qlm-icon-button" aria-label="Refresh">
            <Icon name="refresh" size={15} stroke={1.8} />
          </button>
          <div className="qlm-transport-label">
            <div className="qlm-transport-title">{transportLabel(project, chapters)}</div>
            <div className="qlm-transport-sub">44.1 kHz · local</div>
          </div>
          <div className="qlm-levels" aria-hidden="true">
            {LEVEL_BARS.map((h, i) => (
              <span key={i} className={i % 3 === 2 ? "is-blue" : ""} style={{ height: h }} />
            ))}
          </div>
          <div className="qlm-task">
            <div className="qlm-task-row">
              <span>{busy ?? "Idle"}</span>
              <span className="qlm-mono">{busy ? "…" : "100%"}</span>
            </div>
            <div className="qlm-meter">
              <span style={{ width: busy ? "62%" : "100%" }} />
            </div>
          </div>
        </footer>
      </div>
    </div>
  );
}
