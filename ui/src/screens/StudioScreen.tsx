// The Studio: the production queue where chapters are narrated, mastered, played and
// switched back to their earlier recording, each marked by its verification ladder, and
// the manuscript check with keep-best repair below it; for a show, the episode editor on top.
import { useState } from "react";
import { api, localFileUrl } from "../api";
import { Button, Hint, Panel, Pill, Select } from "../components/ui";
import { isRevoice, librarySentence, narrationVoiceOf, plural } from "../logic/presentation";
import {
  analysisCounts,
  bookNarrationText,
  chapterNumberText,
  checkEntries,
  durationText,
  fallbackVoiceNote,
  finishedHours,
  generatedCount,
  stageText,
  verificationLadder,
  type ChapterCheckEntry,
} from "../logic/studio";
import { appStore, runAction, useAppStore } from "../store";
import type { Chapter, Voice } from "../types";
import { projectTypeOf } from "../logic/tabs";
import { EpisodeEditor } from "./EpisodeEditor";
import { ImprovementProposalsPanel } from "./ImprovementProposalsPanel";
import { NamesPanel } from "./NamesPanel";
import "./studio.css";

const STEPS = ["Import", "Analyze", "Review", "Cast", "Generate", "QA", "Export"] as const;

/** The production steps; a book's Analyze step shows its real chapter and character counts. */
function StepBar({ isShow }: { isShow: boolean }) {
  const [step, setStep] = useState<(typeof STEPS)[number]>("Import");
  const chapters = useAppStore((s) => s.chapters);
  const cast = useAppStore((s) => s.cast);
  const counts = analysisCounts(chapters, cast);
  return (
    <Panel title="Production studio">
      <div className="qlm-studio-steps">
        {STEPS.map((s) => (
          <Button key={s} variant={s === step ? "primary" : "ghost"} onClick={() => setStep(s)}>
            {s}
          </Button>
        ))}
      </div>
      {step === "Analyze" && !isShow && (
        <dl className="qlm-studio-analysis">
          <dt>Chapters</dt>
          <dd>{counts.chapters}</dd>
          <dt>Characters</dt>
          <dd>{counts.characters}</dd>
        </dl>
      )}
    </Panel>
  );
}

function voiceName(voices: Voice[], id: string | null | undefined): string {
  return voices.find((v) => v.id === id)?.name ?? "another voice";
}

/** Re-reads the chapters and what hangs on them once an action on a chapter is done. */
function chapterAction(label: string, work: () => Promise<unknown>) {
  return runAction(label, async () => {
    await work();
    await appStore.getState().reloadProjectData();
  });
}

function ChapterRow({
  chapter,
  entry,
  voices,
  narratorVoiceId,
  busy,
}: {
  chapter: Chapter;
  entry: ChapterCheckEntry | undefined;
  voices: Voice[];
  narratorVoiceId: string;
  busy: boolean;
}) {
  const ladder = verificationLadder(chapter, entry);
  const fallback = chapter.audio_raw_path ? fallbackVoiceNote(entry) : null;
  const progress = useAppStore((s) => s.work[chapter.id]);
  const earlierBy = chapter.previous_voice_id
    ? voices.find((v) => v.id === chapter.previous_voice_id)?.name
    : null;
  return (
    <li className="qlm-studio-row" data-chapter={chapter.id}>
      <span className="qlm-studio-number">{chapterNumberText(chapter.chapter_number)}</span>
      <div className="qlm-studio-main">
        <strong>{chapter.title}</strong>
        <div className="qlm-studio-sub">
          {chapter.spoken_header || "—"} · {durationText(chapter)}
        </div>
        {progress && (
          <div className="qlm-studio-stage" role="status">
            <span>{stageText(progress)}</span>
            <progress max={1} value={Math.min(Math.max(progress.fraction, 0), 1)} />
          </div>
        )}
        {chapter.audio_raw_path && (
          <audio
            key={`${chapter.audio_voice_id ?? ""}:${chapter.duration_seconds ?? ""}`}
            controls
            preload="none"
            aria-label={`Recording of ${chapter.title}`}
            src={localFileUrl(chapter.audio_raw_path)}
          />
        )}
        {isRevoice(chapter, narratorVoiceId) && (
          <Hint>
            Read by {voiceName(voices, chapter.audio_voice_id)}. Your Narrator is now{" "}
            {voiceName(voices, narrationVoiceOf(chapter, narratorVoiceId))}.
          </Hint>
        )}
        {chapter.previous_audio_raw_path && (
          <details className="qlm-studio-earlier">
            <summary>Earlier version{earlierBy ? `, read by ${earlierBy}` : ""}</summary>
            <audio
              key={`${chapter.previous_voice_id ?? ""}:${chapter.previous_duration_seconds ?? ""}`}
              controls
              preload="none"
              aria-label={`Earlier recording of ${chapter.title}`}
              src={localFileUrl(chapter.previous_audio_raw_path)}
            />
            <Button
              variant="quiet"
              disabled={busy}
              onClick={() =>
                void chapterAction(`Switching ${chapter.title} back`, () =>
                  api.switchToPreviousVersion(chapter.id),
                )
              }
            >
              Use this version instead
            </Button>
          </details>
        )}
        {fallback && <div className="qlm-callout is-warn">{fallback}</div>}
        {ladder.detail && <Hint>{ladder.detail}</Hint>}
      </div>
      <Pill kind={ladder.kind} dot>
        {ladder.label}
      </Pill>
      <div className="qlm-studio-actions">
        <Button
          onClick={() =>
            void chapterAction(`Generating ${chapter.title}`, () =>
              api
                .generateChapter(chapter.id)
                .finally(() => appStore.getState().clearWork(chapter.id)),
            )
          }
        >
          Generate
        </Button>
        <Button
          variant="quiet"
          disabled={!chapter.audio_raw_path}
          onClick={() =>
            void chapterAction(`Mastering ${chapter.title}`, () =>
              api
                .masterChapter(chapter.id)
                .finally(() => appStore.getState().clearWork(chapter.id)),
            )
          }
        >
          Master
        </Button>
      </div>
    </li>
  );
}

function ChapterQueue() {
  const chapters = useAppStore((s) => s.chapters);
  const voices = useAppStore((s) => s.voices);
  const models = useAppStore((s) => s.models);
  const busy = !!useAppStore((s) => s.busy);
  const bookNarration = useAppStore((s) => s.bookNarration);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const library = useAppStore((s) => s.library);
  const report = useAppStore((s) => s.faithfulness);
  const entries = checkEntries(report?.chapters);
  const narrator = voices.find((v) => v.id === narratorVoiceId);
  const engine = models?.engine_starting
    ? "starting…"
    : narrator && !narrator.sample_path && models?.kokoro_installed
      ? "kokoro"
      : (models?.tts_engine ?? "none");
  const sentence = librarySentence(library, "this");
  const generated = generatedCount(chapters);
  return (
    <Panel title="Chapter queue">
      <div className="qlm-studio-stats">
        <div>
          <span className="qlm-label">GENERATED</span>
          <span className="qlm-studio-figure">
            {generated} <small>/ {chapters.length}</small>
          </span>
        </div>
        <div>
          <span className="qlm-label">FINISHED HOURS</span>
          <span className="qlm-studio-figure">{finishedHours(chapters).toFixed(2)}</span>
        </div>
        <div>
          <span className="qlm-label">ENGINE</span>
          <span className="qlm-studio-figure qlm-mono">{engine}</span>
        </div>
      </div>
      {chapters.length > 0 && (
        <div className="qlm-studio-narrator">
          <label className="qlm-label" htmlFor="qlm-studio-narrator">
            Narrator
          </label>
          <Select
            id="qlm-studio-narrator"
            value={narratorVoiceId}
            disabled={busy}
            onChange={(e) => {
              if (e.target.value) void appStore.getState().castNarrator(e.target.value);
            }}
          >
            <option value="">Choose a voice…</option>
            {voices.map((v) => (
              <option key={v.id} value={v.id}>
                {v.name}
                {v.is_stock ? "" : " (yours)"}
              </option>
            ))}
          </Select>
          <Button variant="quiet" onClick={() => appStore.getState().setTab("voices")}>
            Try voices on your book
          </Button>
          <Hint>
            {generated === 0
              ? "Hear a passage in a few voices before generating."
              : "Change it and the button at the top re-narrates the chapters; each keeps its earlier version."}
          </Hint>
        </div>
      )}
      {sentence && <Hint>{sentence}</Hint>}
      {bookNarration && <Hint>Narrating the book: {bookNarrationText(bookNarration)}</Hint>}
      <ul className="qlm-studio-list">
        {chapters.map((c) => (
          <ChapterRow
            key={c.id}
            chapter={c}
            entry={entries.get(c.id)}
            voices={voices}
            narratorVoiceId={narratorVoiceId}
            busy={busy}
          />
        ))}
      </ul>
    </Panel>
  );
}

function ManuscriptCheck() {
  const report = useAppStore((s) => s.faithfulness);
  const project = useAppStore((s) => s.project);
  const library = useAppStore((s) => s.library);
  const busy = !!useAppStore((s) => s.busy);
  const failedNames = library?.failed_names ?? [];
  const reload = () => appStore.getState().loadFaithfulness(project?.id ?? null);
  return (
    <Panel title="Manuscript check">
      <Hint>
        After narration, a local speech-to-text engine reads the audio back against the manuscript.
        A miss retries the whole chapter on this computer (keep-best) — repair here, not in another
        service. Passages are not spliced. A names miss can stay published; export still records
        what was checked. Nothing is uploaded.
      </Hint>
      {failedNames.length > 0 && (
        <p>
          Names that failed on a previous book on this computer:{" "}
          {failedNames.map((n, i) => (
            <span key={n}>
              {i > 0 && ", "}
              <strong>{n}</strong>
            </span>
          ))}
          . They stay in the studio library so you do not re-learn which names to watch.
        </p>
      )}
      {report?.summary && <strong>{report.summary}</strong>}
      {report && !report.asr_available && report.asr_error && (
        <div className="qlm-callout is-warn">{report.asr_error}</div>
      )}
      <ul className="qlm-studio-list">
        {[...checkEntries(report?.chapters).values()].map((e) => {
          const failing = e.failing_span_count ?? 0;
          return (
            <li key={e.chapter_id} className="qlm-studio-row">
              <span className="qlm-studio-number">{chapterNumberText(e.chapter_number ?? 0)}</span>
              <div className="qlm-studio-main">
                <strong>{e.title}</strong>
                <div className="qlm-studio-sub">{e.summary || "Not checked yet"}</div>
                {e.mean_wer != null && (
                  <div className="qlm-studio-sub">
                    WER {Math.round(e.mean_wer * 100)}%
                    {failing > 0 &&
                      ` · ${plural(failing, "passage")} flagged — keep-best retries the whole chapter`}
                  </div>
                )}
                {(e.spans ?? [])
                  .filter((s) => !s.passed)
                  .map((s) => (
                    <div key={s.span_index} className="qlm-studio-sub">
                      Passage {s.span_index + 1}: {(s.fail_reasons ?? []).join("; ")}
                    </div>
                  ))}
              </div>
              {e.asr_error ? (
                <Pill kind="warn" dot>
                  unchecked
                </Pill>
              ) : e.passed ? (
                <Pill kind="pass" dot>
                  match
                </Pill>
              ) : (
                <Pill kind="fail" dot>
                  keep-best
                </Pill>
              )}
              <div className="qlm-studio-actions">
                <Button
                  disabled={busy}
                  onClick={() =>
                    void runAction(`Checking ${e.title ?? ""}`, async () => {
                      await api.verifyChapter(e.chapter_id);
                      reload();
                    })
                  }
                >
                  Check
                </Button>
                <Button
                  variant="primary"
                  disabled={busy || failing < 1}
                  onClick={() =>
                    void runAction(`Keep-best ${e.title ?? ""}`, async () => {
                      await api.regenerateFailingSpans(e.chapter_id);
                      reload();
                    })
                  }
                >
                  Keep-best this chapter
                </Button>
              </div>
            </li>
          );
        })}
      </ul>
    </Panel>
  );
}

export function StudioScreen() {
  const projectId = useAppStore((s) => s.project?.id ?? null);
  const isShow = useAppStore((s) => (s.project ? projectTypeOf(s.project) === "show" : false));
  const editorOpen = useAppStore((s) => s.episodeEditorOpen);
  return (
    <div className="qlm-studio">
      <StepBar isShow={isShow} />
      {(isShow || editorOpen) && <EpisodeEditor />}
      {/* A show has episodes, not chapters: the chapter queue, names and check are a book's. */}
      {!isShow && (
        <>
          <ChapterQueue />
          {projectId && <NamesPanel projectId={projectId} />}
          <ManuscriptCheck />
          <ImprovementProposalsPanel />
        </>
      )}
    </div>
  );
}
