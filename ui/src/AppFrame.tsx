import { useRef, useState, type ReactNode } from "react";
import { BrandMark } from "./components/BrandMark";
import { Icon } from "./components/Icon";
import { messageParts, runningNote } from "./logic/activity";
import { localFileUrl } from "./api";
import {
  levelBarHeight,
  playClock,
  projectChipLine,
  setupCue,
  transportItem,
  transportLabel,
} from "./logic/presentation";
import { SETTINGS_TAB, projectTypeOf, tabTitles, tabsFor, type TabId } from "./logic/tabs";
import { appStore, useAppStore } from "./store";

const LEVEL_BARS = Array.from({ length: 64 }, (_, i) => levelBarHeight(i));

const navigate = (tab: TabId) => void appStore.getState().navigate(tab);

function Rail() {
  const tab = useAppStore((s) => s.tab);
  const project = useAppStore((s) => s.project);
  const count = useAppStore((s) => s.chapters.length);
  const models = useAppStore((s) => s.models);
  const projectType = project ? projectTypeOf(project) : "book";
  const cue = setupCue(models);
  const tabs = tabsFor(projectType);

  return (
    <aside className="qlm-rail">
      <div className="qlm-brand">
        <BrandMark size={30} />
        <div>
          <div className="qlm-wordmark">Quillmere</div>
          <div className="qlm-wordmark-sub">Studio</div>
        </div>
      </div>

      <button type="button" className="qlm-chip" onClick={() => navigate("projects")}>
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
            onClick={() => navigate(t.id)}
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
            onClick={() => navigate("settings")}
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
          onClick={() => navigate("settings")}
        >
          <Icon name={SETTINGS_TAB.icon} size={17} />
          <span className="qlm-nav-label">{SETTINGS_TAB.label}</span>
        </button>
      </div>
    </aside>
  );
}

// The busy label with, while several actions run, how many.
function BusyPill() {
  const busy = useAppStore((s) => s.busy);
  const note = useAppStore((s) => runningNote(s.running));
  if (!busy) return null;
  return (
    <span className="qlm-pill is-info qlm-busy" role="status" title={busy}>
      <span className="qlm-busy-label">{busy}…</span>
      {note && <span className="qlm-busy-count">{note}</span>}
    </span>
  );
}

function Header({ actions }: { actions: ReactNode }) {
  const title = tabTitles[useAppStore((s) => s.tab)];
  return (
    <header className="qlm-header">
      <div className="qlm-header-text">
        <h1>{title.title}</h1>
        <p title={title.subtitle}>{title.subtitle}</p>
      </div>
      <div className="qlm-header-actions">
        <BusyPill />
        {actions}
      </div>
    </header>
  );
}

function ErrorBanner() {
  const error = useAppStore((s) => s.error);
  if (!error) return null;
  return (
    <div className="qlm-banner" role="alert">
      <span className="qlm-banner-text">
        {messageParts(error).map((part, i) =>
          part.code ? <code key={i}>{part.text}</code> : part.text,
        )}
      </span>
      <button
        type="button"
        className="qlm-banner-dismiss"
        onClick={() => appStore.getState().setError(null)}
      >
        dismiss
      </button>
    </div>
  );
}

/** Where a written file is, when nothing here could open it; its path can be copied. */
function PlaceNoteBanner() {
  const note = useAppStore((s) => s.placeNote);
  // Remembers which path was copied, so a later note offers its own copy again.
  const [copied, setCopied] = useState<string | null>(null);
  if (!note) return null;
  const copy = () =>
    navigator.clipboard?.writeText(note.path).then(
      () => setCopied(note.path),
      () => setCopied(null),
    );
  return (
    <div className="qlm-banner is-place" role="status">
      <span className="qlm-banner-text">
        {note.lead} <code>{note.path}</code>
      </span>
      <span className="qlm-banner-actions">
        <button type="button" className="qlm-banner-dismiss" onClick={() => void copy()}>
          {copied === note.path ? "Copied" : "Copy path"}
        </button>
        <button
          type="button"
          className="qlm-banner-dismiss"
          onClick={() => appStore.getState().setPlaceNote(null)}
        >
          dismiss
        </button>
      </span>
    </div>
  );
}

/** Plays what the open project has recorded, and reloads the project. */
function Transport() {
  const project = useAppStore((s) => s.project);
  const chapters = useAppStore((s) => s.chapters);
  const episodes = useAppStore((s) => s.episodes);
  const selectedEpisode = useAppStore((s) => s.selectedEpisode);
  const item = project
    ? transportItem(projectTypeOf(project), chapters, episodes, selectedEpisode)
    : null;
  const label = transportLabel(project, chapters, item);
  const projectId = project?.id ?? null;
  const busy = useAppStore((s) => s.busy);
  const note = useAppStore((s) => runningNote(s.running));
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [clock, setClock] = useState<{ at: number; of: number } | null>(null);
  const path = item?.path ?? null;
  // Another recording starts from its beginning, stopped.
  const [shownPath, setShownPath] = useState(path);
  if (shownPath !== path) {
    setShownPath(path);
    setPlaying(false);
    setClock(null);
  }
  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (el.paused) void el.play().catch(() => setPlaying(false));
    else el.pause();
  };
  const tick = (el: HTMLAudioElement) => setClock({ at: el.currentTime, of: el.duration });
  return (
    <footer className="qlm-transport">
      {path && (
        <>
          <button
            type="button"
            className="qlm-play"
            aria-label={playing ? "Pause" : "Play"}
            onClick={toggle}
          >
            <Icon name={playing ? "pause" : "play"} size={16} stroke={1.8} />
          </button>
          <audio
            ref={audio}
            src={localFileUrl(path)}
            preload="metadata"
            onPlay={() => setPlaying(true)}
            onPause={() => setPlaying(false)}
            onEnded={() => setPlaying(false)}
            onTimeUpdate={(e) => tick(e.currentTarget)}
            onLoadedMetadata={(e) => tick(e.currentTarget)}
          />
        </>
      )}
      {projectId && (
        <button
          type="button"
          className="qlm-icon-button"
          aria-label="Refresh"
          title="Read the project again"
          onClick={() => void appStore.getState().refreshProject()}
        >
          <Icon name="refresh" size={15} stroke={1.8} />
        </button>
      )}
      <div className="qlm-transport-label">
        <div className="qlm-transport-title">{label}</div>
        <div className="qlm-transport-sub" aria-label="Playing position">
          {path && clock && (playing || clock.at > 0)
            ? `${playClock(clock.at)} / ${playClock(clock.of)}`
            : "44.1 kHz · local"}
        </div>
      </div>
      <div className="qlm-levels" aria-hidden="true">
        {LEVEL_BARS.map((h, i) => (
          <span key={i} className={i % 3 === 2 ? "is-blue" : ""} style={{ height: h }} />
        ))}
      </div>
      <div className="qlm-task">
        <div className="qlm-task-row" title={busy ?? undefined}>
          <span>{busy ?? "Idle"}</span>
          <span className="qlm-mono">{busy ? (note ?? "…") : "100%"}</span>
        </div>
        <div className="qlm-meter">
          <span style={{ width: busy ? "62%" : "100%" }} />
        </div>
      </div>
    </footer>
  );
}

export interface AppFrameProps {
  /** The current screen's header buttons. */
  actions: ReactNode;
  children: ReactNode;
}

/**
 * Rail, header, scrolling content and transport strip around the current screen.
 * Each part reads only its own values from the store, so a busy label redraws the
 * header and the transport strip but not the rail or the screen.
 */
export function AppFrame({ actions, children }: AppFrameProps) {
  return (
    <div className="qlm-app">
      <Rail />
      <div className="qlm-main">
        <Header actions={actions} />
        <main className="qlm-content">
          <ErrorBanner />
          <PlaceNoteBanner />
          {children}
        </main>
        <Transport />
      </div>
    </div>
  );
}
