import { useCallback, useEffect, useState } from "react";
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { PronunciationForm } from "../components/PronunciationForm";
import { Button, Field, Hint, Panel, Pill, Select } from "../components/ui";
import {
  QC_HISTORY_SHOWN,
  consentLine,
  libraryFigures,
  libraryHint,
  qcRowView,
  voiceOptionLabel,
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
  const [library, setLibrary] = useState<StudioLibrary | null>(null);
  const [speaker, setSpeaker] = useState("Narrator");
  const [voiceId, setVoiceId] = useState("");

  // A failed read shows the panel empty rather than an old snapshot.
  const reload = useCallback(
    () =>
      api.getStudioLibrary().then(setLibrary, (e) => {
        backgroundFailed("the studio library", e);
        setLibrary(null);
      }),
    [],
  );
  useEffect(() => {
    void reload();
  }, [reload]);

  const figures = libraryFigures(library);
  const lexicon = library?.lexicon ?? [];
  const cast = library?.cast ?? [];
  const consent = library?.consent ?? [];
  const history = library?.qc_history ?? [];

  return (
    <Panel title="Saved for every book on this computer">
      <Hint>{libraryHint(library)}</Hint>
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

      {lexicon.length > 0 && (
        <ul className="qlm-list">
          {lexicon.map((entry) => (
            <li key={entry.id} className="qlm-list-row">
              <span>
                <strong>{entry.word}</strong> → {entry.ipa_or_respell}
              </span>
              <Button
                variant="quiet"
                disabled={busy}
                onClick={() =>
                  runAction("Removing studio name", async () => {
                    await api.deleteStudioLexicon(entry.id);
                    await reload();
                  })
                }
              >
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
        onSave={(entry, saved) =>
          void runAction("Saving studio name", async () => {
            await api.upsertStudioLexicon(entry.word, entry.spoken);
            saved();
            await reload();
          })
        }
      />

      {cast.length > 0 && (
        <ul className="qlm-list">
          {cast.map((entry) => (
            <li key={entry.id} className="qlm-list-row">
              <span>
                {entry.speaker} → {entry.voice_name || "unknown voice"}
              </span>
              <Button
                variant="quiet"
                disabled={busy}
                onClick={() =>
                  runAction("Removing studio voice", async () => {
                    await api.deleteStudioCast(entry.id);
                    await reload();
                  })
                }
              >
                Remove
              </Button>
            </li>
          ))}
        </ul>
      )}
      <div className="qlm-inline-form">
        <Field
          placeholder="Narrator"
          aria-label="Speaker"
          value={speaker}
          onChange={(e) => setSpeaker(e.target.value)}
        />
        <Select aria-label="Voice" value={voiceId} onChange={(e) => setVoiceId(e.target.value)}>
          <option value="">Choose a voice…</option>
          {voices.map((v) => (
            <option key={v.id} value={v.id}>
              {voiceOptionLabel(v)}
            </option>
          ))}
        </Select>
        <Button
          disabled={busy || speaker.trim() === "" || voiceId === ""}
          onClick={() =>
            runAction("Saving studio voice", async () => {
              await api.upsertStudioCast(speaker.trim(), voiceId);
              await reload();
            })
          }
        >
          Save voice for every book
        </Button>
      </div>

      {consent.length > 0 && (
        <ul className="qlm-list">
          {consent.map((c) => (
            <li key={c.voice_id} className="qlm-list-row">
              <span>{consentLine(c)}</span>
            </li>
          ))}
        </ul>
      )}

      {projectId && (
        <div className="qlm-actions-row">
          <Button
            disabled={busy}
            onClick={() =>
              runAction("Importing studio library", async () => {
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

      {history.length > 0 && (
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
      )}
    </Panel>
  );
}
