import { useCallback, useEffect, useReducer, useState, type Dispatch } from "react";
import { api, localFileUrl } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { PronunciationForm } from "../components/PronunciationForm";
import { Button, Field, Hint, Panel, Pill } from "../components/ui";
import {
  candidateFieldValue,
  candidateSpoken,
  flaggedWordDetail,
  hasPhonetic,
  mostFrequentFirst,
  namesPanelReducer,
  namesPanelStart,
  pronunciationPill,
  type NamesPanelAction,
} from "../logic/names";
import { runAction, useAppStore } from "../store";
import type { FlaggedWordsReport, NameCandidate, Pronunciation } from "../types";
import "./names.css";

/** How many names of a scan list show before "Show more". */
const NAMES_SHOWN = 12;

function playLocalFile(path: string) {
  new Audio(localFileUrl(path)).play().catch((e) => backgroundFailed("a name sample", e));
}

// A new take or a re-split can change which names a chapter holds and how they sound, so
// the panel starts over (scan results, typed respellings, checks) when any chapter's id,
// state or length changes, and when another project opens.
function rebuildKey(
  projectId: string,
  chapters: { id: string; state: string; duration_seconds: number | null }[],
) {
  return `${projectId}|${chapters.map((c) => `${c.id}:${c.state}:${c.duration_seconds ?? ""}`).join(",")}`;
}

/** How names and odd words are said in this book, or in every book; scans and checks them. */
export function NamesPanel({ projectId }: { projectId: string }) {
  const key = useAppStore((s) => rebuildKey(projectId, s.chapters));
  return <NamesPanelBody key={key} projectId={projectId} />;
}

interface SaveFn {
  (label: string, word: string, spoken: string): Promise<void>;
}

type NamesDispatch = Dispatch<NamesPanelAction>;

function NamesPanelBody({ projectId }: { projectId: string }) {
  const busy = useAppStore((s) => !!s.busy);
  const [state, dispatch] = useReducer(namesPanelReducer, namesPanelStart);
  const { pronunciations, everyBook, scan, custom, flagged } = state;

  // A failed read shows an empty list: the panel never keeps another book's spellings.
  const reload = useCallback(
    () =>
      api.listPronunciations(projectId).then(
        (list) => dispatch({ type: "pronunciationsRead", pronunciations: list }),
        (e) => {
          backgroundFailed("the pronunciations", e);
          dispatch({ type: "pronunciationsFailed" });
        },
      ),
    [projectId],
  );
  useEffect(() => {
    void reload();
  }, [reload]);

  const save: SaveFn = (label, w, s) =>
    runAction(label, async () => {
      await api.upsertPronunciation(projectId, w, s, everyBook);
      await reload();
    });

  return (
    <Panel title="Names & pronunciations" className="qlm-names">
      <Hint>
        Respell names the way they should be spoken. The second book on this computer reuses them —
        you do not re-teach the library. A spelling saved on this book only wins when the two
        disagree. Leaving this app means starting that library over.
      </Hint>
      <SavedPronunciations pronunciations={pronunciations} />
      <AddPronunciationStep
        projectId={projectId}
        everyBook={everyBook}
        busy={busy}
        dispatch={dispatch}
        reload={reload}
      />
      <ScanAndCheckStep projectId={projectId} busy={busy} dispatch={dispatch} />
      {scan && (
        <>
          <CandidateList
            title="Known names from the library"
            rows={scan.known}
            custom={custom}
            dispatch={dispatch}
            busy={busy}
            projectId={projectId}
            save={save}
          />
          <CandidateList
            title="Unknown names — enter a respell"
            rows={mostFrequentFirst(scan.unknown)}
            custom={custom}
            dispatch={dispatch}
            busy={busy}
            projectId={projectId}
            save={save}
          />
        </>
      )}
      {flagged && (
        <FlaggedWords
          report={flagged}
          busy={busy}
          onSave={(w, dictionary) => void save(`Saving ${w}`, w, dictionary)}
        />
      )}
    </Panel>
  );
}

/** The spellings this book uses, each with where it comes from. */
function SavedPronunciations({ pronunciations }: { pronunciations: Pronunciation[] }) {
  if (pronunciations.length === 0) return null;
  return (
    <ul className="qlm-list" aria-label="Pronunciations">
      {pronunciations.map((p) => {
        const pill = pronunciationPill(p);
        return (
          <li key={p.id} className="qlm-list-row">
            <span>
              <strong>{p.word}</strong> → {p.ipa_or_respell}
            </span>
            <Pill kind={pill.kind}>{pill.text}</Pill>
          </li>
        );
      })}
    </ul>
  );
}

/** Step one: a word and its respelling typed in, for this book or for every book. */
function AddPronunciationStep({
  projectId,
  everyBook,
  busy,
  dispatch,
  reload,
}: {
  projectId: string;
  everyBook: boolean;
  busy: boolean;
  dispatch: NamesDispatch;
  reload: () => Promise<void>;
}) {
  return (
    <>
      <PronunciationForm
        wordLabel="Word"
        spokenLabel="Respelling"
        submitLabel="Add"
        busy={busy}
        onSave={(entry, saved) =>
          void runAction("Saving pronunciation", async () => {
            await api.upsertPronunciation(projectId, entry.word, entry.spoken, everyBook);
            saved();
            await reload();
          })
        }
      />
      <label className="qlm-check">
        <input
          type="checkbox"
          checked={everyBook}
          onChange={(e) => dispatch({ type: "everyBookSet", everyBook: e.target.checked })}
        />
        Save for every book on this computer (studio library). Uncheck to override this title only.
      </label>
    </>
  );
}

/** Step two: scan the book for names, or check how its flagged words are heard. */
function ScanAndCheckStep({
  projectId,
  busy,
  dispatch,
}: {
  projectId: string;
  busy: boolean;
  dispatch: NamesDispatch;
}) {
  return (
    <div className="qlm-actions-row">
      <Button
        icon="search"
        disabled={busy}
        onClick={() =>
          void runAction("Scanning names", async () => {
            dispatch({ type: "scanned", scan: await api.scanChapterNames(projectId) });
          })
        }
      >
        Scan names in this book
      </Button>
      <Button
        icon="check"
        disabled={busy}
        onClick={() =>
          void runAction("Checking flagged words", async () => {
            dispatch({ type: "flaggedChecked", report: await api.verifyFlaggedWords(projectId) });
          })
        }
      >
        Check these words
      </Button>
    </div>
  );
}

/** Step three: the names a scan found, a long list shortened until asked for in full. */
function CandidateList({
  title,
  rows,
  custom,
  dispatch,
  busy,
  projectId,
  save,
}: {
  title: string;
  rows: NameCandidate[];
  custom: Record<string, string>;
  dispatch: NamesDispatch;
  busy: boolean;
  projectId: string;
  save: SaveFn;
}) {
  const [all, setAll] = useState(false);
  if (rows.length === 0) return null;
  // A long scan shows its first names and the rest on request, so the panel fits the screen.
  const shown = all ? rows : rows.slice(0, NAMES_SHOWN);
  return (
    <div className="qlm-name-group">
      <h3 className="qlm-subhead">{title}</h3>
      <ul className="qlm-list" aria-label={title}>
        {shown.map((c) => (
          <CandidateRow
            key={c.word}
            candidate={c}
            typed={custom[c.word]}
            dispatch={dispatch}
            busy={busy}
            projectId={projectId}
            save={save}
          />
        ))}
      </ul>
      {!all && rows.length > NAMES_SHOWN && (
        <Button variant="quiet" onClick={() => setAll(true)}>
          Show {rows.length - NAMES_SHOWN} more
        </Button>
      )}
    </div>
  );
}

/** One name found: its respelling to type, confirm or save, and a sample to hear. */
function CandidateRow({
  candidate: c,
  typed,
  dispatch,
  busy,
  projectId,
  save,
}: {
  candidate: NameCandidate;
  typed: string | undefined;
  dispatch: NamesDispatch;
  busy: boolean;
  projectId: string;
  save: SaveFn;
}) {
  const spoken = candidateSpoken(c, typed);
  const known = hasPhonetic(c);
  return (
    <li className="qlm-name-row">
      <span>
        <strong>{c.word}</strong>
        {known && ` → ${c.phonetic}`} <span className="qlm-hint-inline">{c.origin}</span>
      </span>
      <div className="qlm-name-actions">
        <Field
          placeholder="custom respell"
          aria-label={`Respelling of ${c.word}`}
          value={candidateFieldValue(c, typed)}
          onChange={(e) => dispatch({ type: "customTyped", word: c.word, spoken: e.target.value })}
        />
        {known && (
          <Button disabled={busy} onClick={() => void save(`Confirm ${c.word}`, c.word, spoken)}>
            Confirm
          </Button>
        )}
        <Button
          variant="quiet"
          disabled={busy || spoken === ""}
          onClick={() => void save(`Saving ${c.word}`, c.word, spoken)}
        >
          Save custom
        </Button>
        <Button
          variant="quiet"
          icon="play"
          disabled={busy || !known}
          onClick={() =>
            void runAction(`Sample ${c.word}`, async () => {
              const path = await api.previewNameSample(projectId, c.word, spoken);
              if (path) playLocalFile(path);
            })
          }
        >
          Play sample
        </Button>
      </div>
    </li>
  );
}

/** Step four: how the flagged words were heard, each with its sample and a respelling to save. */
function FlaggedWords({
  report,
  busy,
  onSave,
}: {
  report: FlaggedWordsReport;
  busy: boolean;
  onSave: (word: string, dictionary: string) => void;
}) {
  return (
    <div className="qlm-name-group">
      <h3 className="qlm-subhead">Flagged words</h3>
      {!report.asr_available && report.asr_error && (
        <div className="qlm-warning-box">{report.asr_error}</div>
      )}
      {report.words.length === 0 ? (
        <Hint>No names or flagged words to check in this book.</Hint>
      ) : (
        <ul className="qlm-list" aria-label="Flagged words">
          {report.words.map((w) => (
            <li key={w.word} className="qlm-name-row">
              <span>
                <strong>{w.word}</strong>
                {flaggedWordDetail(w)}
              </span>
              <div className="qlm-name-actions">
                {w.audio_path && (
                  <audio
                    controls
                    preload="none"
                    aria-label={`Sample of ${w.word}`}
                    src={localFileUrl(w.audio_path)}
                  />
                )}
                {w.dictionary && (
                  <Button disabled={busy} onClick={() => onSave(w.word, w.dictionary!)}>
                    Save respell
                  </Button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
