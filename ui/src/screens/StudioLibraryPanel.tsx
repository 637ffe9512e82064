import { useCallback, useEffect, useReducer, type Dispatch } from "react";
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { PronunciationForm } from "../components/PronunciationForm";
import { Button, Field, Hint, Labeled, Panel, Pill, Select } from "../components/ui";
import {
  QC_HISTORY_SHOWN,
  consentLine,
  libraryFigures,
  libraryHint,
  libraryPanelReducer,
  libraryPanelStart,
  qcRowView,
  studioCastEntry,
  voiceOptionLabel,
  type LibraryPanelAction,
  type LibraryPanelState,
} from "../logic/library";
import type { StudioLibrary, Voice } from "../types";

export interface StudioLibraryPanelProps {
  voices: Voice[];
  projectId: string | null;
  busy: boolean;
  runAction: (label: string, action: () => Promise<unknown>) => Promise<void>;
  onImported: () => void;
}

/** Names, default voices, permissions and check history shared by every book. */
export function StudioLibraryPanel({
  voices,
  projectId,
  busy,
  runAction,
  onImported,
}: StudioLibraryPanelProps) {
  const [state, dispatch] = useReducer(libraryPanelReducer, libraryPanelStart);
  const { library } = state;

  // A failed read shows the panel empty rather than an old snapshot.
  const reload = useCallback(
    () =>
      api.getStudioLibrary().then(
        (read) => dispatch({ type: "libraryRead", library: read }),
        (e) => {
          backgroundFailed("the studio library", e);
          dispatch({ type: "libraryFailed" });
        },
      ),
    [],
  );
  useEffect(() => {
    void reload();
  }, [reload]);

  /** A change to the library as a user action, the library read again after it. */
  const change = (label: string, work: () => Promise<unknown>) =>
    void runAction(label, async () => {
      await work();
      await reload();
    });

  return (
    <Panel title="Saved for every book on this computer">
      <Hint>{libraryHint(library)}</Hint>
      <LibraryFigures library={library} />
      <LexiconSection
        library={library}
        busy={busy}
        onRemove={(id) => change("Removing studio name", () => api.deleteStudioLexicon(id))}
        onSave={(entry, saved) =>
          change("Saving studio name", async () => {
            await api.upsertStudioLexicon(entry.word, entry.spoken);
            saved();
          })
        }
      />
      <CastSection
        state={state}
        dispatch={dispatch}
        voices={voices}
        busy={busy}
        onRemove={(id) => change("Removing studio voice", () => api.deleteStudioCast(id))}
        onSave={(entry) =>
          change("Saving studio voice", () => api.upsertStudioCast(entry.speaker, entry.voiceId))
        }
      />
      <ConsentList library={library} />
      {projectId && (
        <div className="qlm-actions-row">
          <Button
            disabled={busy}
            onClick={() =>
              void runAction("Importing studio library", async () => {
                await api.importStudioIntoProject(projectId);
                await reload();
                onImported();
              })
            }
          >
            Import into this book
          </Button>
          <Hint>
            Snapshots names and voices onto this title. This book’s own spellings still win when
            they differ.
          </Hint>
        </div>
      )}
      <QcHistory library={library} />
    </Panel>
  );
}

function LibraryFigures({ library }: { library: StudioLibrary | null }) {
  const figures = libraryFigures(library);
  return (
    <div className="qlm-figures">
      {(
        [
          ["NAMES", figures.names],
          ["VOICES", figures.voices],
          ["QC HISTORY", figures.qcHistory],
          ["CONSENT", figures.consent],
        ] as const
      ).map(([caption, n]) => (
        <div className="qlm-figure" key={caption}>
          <div className="qlm-figure-value">{n}</div>
          <div className="qlm-figure-caption">{caption}</div>
        </div>
      ))}
    </div>
  );
}

/** The names every book shares, each to remove, and the form that adds one. */
function LexiconSection({
  library,
  busy,
  onRemove,
  onSave,
}: {
  library: StudioLibrary | null;
  busy: boolean;
  onRemove: (id: string) => void;
  onSave: (entry: { word: string; spoken: string }, saved: () => void) => void;
}) {
  const lexicon = library?.lexicon ?? [];
  return (
    <>
      {lexicon.length > 0 && (
        <ul className="qlm-list">
          {lexicon.map((entry) => (
            <li key={entry.id} className="qlm-list-row">
              <span>
                <strong>{entry.word}</strong> → {entry.ipa_or_respell}
              </span>
              <Button variant="quiet" disabled={busy} onClick={() => onRemove(entry.id)}>
                Remove
              </Button>
            </li>
          ))}
        </ul>
      )}
      <PronunciationForm
        wordLabel="Name"
        spokenLabel="Spoken form"
        submitLabel="Save name for every book"
        busy={busy}
        onSave={onSave}
      />
    </>
  );
}

/** The default voices every book starts with, each to remove, and the form that sets one. */
function CastSection({
  state,
  dispatch,
  voices,
  busy,
  onRemove,
  onSave,
}: {
  state: LibraryPanelState;
  dispatch: Dispatch<LibraryPanelAction>;
  voices: Voice[];
  busy: boolean;
  onRemove: (id: string) => void;
  onSave: (entry: { speaker: string; voiceId: string }) => void;
}) {
  const cast = state.library?.cast ?? [];
  const entry = studioCastEntry(state);
  return (
    <>
      {cast.length > 0 && (
        <ul className="qlm-list">
          {cast.map((row) => (
            <li key={row.id} className="qlm-list-row">
              <span>
                {row.speaker} → {row.voice_name || "unknown voice"}
              </span>
              <Button variant="quiet" disabled={busy} onClick={() => onRemove(row.id)}>
                Remove
              </Button>
            </li>
          ))}
        </ul>
      )}
      <div className="qlm-inline-form">
        <Labeled label="Speaker">
          <Field
            placeholder="Narrator"
            value={state.speaker}
            onChange={(e) => dispatch({ type: "speakerEdited", speaker: e.target.value })}
          />
        </Labeled>
        <Select
          aria-label="Voice"
          value={state.voiceId}
          onChange={(e) => dispatch({ type: "voiceChosen", voiceId: e.target.value })}
        >
          <option value="">Choose a voice…</option>
          {voices.map((v) => (
            <option key={v.id} value={v.id}>
              {voiceOptionLabel(v)}
            </option>
          ))}
        </Select>
        <Button disabled={busy || entry === null} onClick={() => entry && onSave(entry)}>
          Save voice for every book
        </Button>
      </div>
    </>
  );
}

function ConsentList({ library }: { library: StudioLibrary | null }) {
  const consent = library?.consent ?? [];
  if (consent.length === 0) return null;
  return (
    <ul className="qlm-list">
      {consent.map((c) => (
        <li key={c.voice_id} className="qlm-list-row">
          <span>{consentLine(c)}</span>
        </li>
      ))}
    </ul>
  );
}

/** The latest manuscript checks of every book. */
function QcHistory({ library }: { library: StudioLibrary | null }) {
  const history = library?.qc_history ?? [];
  if (history.length === 0) return null;
  return (
    <ul className="qlm-list is-compact">
      {history.slice(0, QC_HISTORY_SHOWN).map((row, i) => {
        const v = qcRowView(row);
        return (
          <li key={`${row.chapter_id}-${i}`} className="qlm-list-row">
            <span className="qlm-qc-text">
              <strong>{v.title}</strong>
              {v.details.map((d) => (
                <span key={d} className="qlm-qc-detail">
                  {d}
                </span>
              ))}
            </span>
            <Pill kind={v.pill.kind} dot>
              {v.pill.text}
            </Pill>
          </li>
        );
      })}
    </ul>
  );
}
