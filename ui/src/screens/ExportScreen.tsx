import type { ReactNode } from "react";
import { api, openDialog } from "../api";
import { Button, Hint, Panel } from "../components/ui";
import {
  PROOF_FILES,
  chapterEntries,
  evidencePathOf,
  exportGates,
  hasRecording,
  zipPathOf,
} from "../logic/delivery";
import { chapterWord, isWebSource } from "../logic/presentation";
import { appStore, runAction, useAppStore } from "../store";
import type { ExportAcks } from "../store";
import type { ExportResult, Project } from "../types";
import { StoreTable } from "./StoreTable";
import "./delivery.css";

async function saveAudio(projectId: string) {
  let folder: string | string[] | null;
  try {
    folder = await openDialog({
      directory: true,
      multiple: false,
      title: "Choose where to save the audio",
    });
  } catch (e) {
    appStore.getState().setError(String(e));
    return;
  }
  if (typeof folder !== "string") return;
  await runAction("Saving audio", async () => {
    const written = await api.saveAudioCopy(projectId, folder);
    await appStore.getState().openPlace(written);
  });
}

// The buttons under the result open things at once, without a busy label.
function open(path: string, reveal: boolean) {
  appStore
    .getState()
    .openPlace(path, { reveal, lead: "It is at" })
    .catch((e) => appStore.getState().setError(String(e)));
}

function SaveAudio({ project }: { project: Project }) {
  const busy = useAppStore((s) => s.busy);
  const recorded = useAppStore((s) => hasRecording(s.chapters));
  const web = isWebSource(project);
  return (
    <Panel title={web ? "Personal listening" : "Save audio"}>
      {web ? (
        <div className="qlm-callout is-warn">
          <strong>Publishing is off for this project.</strong> It was imported from{" "}
          {project.source_path}, so the writing belongs to its author. The app will not make store
          packs, a podcast feed or a retail sample from it. You can save the audio to a folder for
          your own listening; each file is labelled as a personal copy.
        </div>
      ) : (
        <Hint>
          Save every generated chapter as an MP3 to a folder of your choice, to listen on your own
          devices.
        </Hint>
      )}
      <div className="qlm-actions-row">
        <Button
          variant={web ? "primary" : "ghost"}
          icon="download"
          disabled={!!busy || !recorded}
          onClick={() => void saveAudio(project.id)}
        >
          Save audio to a folder
        </Button>
      </div>
      {!recorded && (
        <Hint>Generate the chapters in Studio first, or use Listen now on the Manuscript tab.</Hint>
      )}
    </Panel>
  );
}

function Ack({ which, children }: { which: keyof ExportAcks; children: ReactNode }) {
  const ticked = useAppStore((s) => s.acks[which]);
  return (
    <label className="qlm-check qlm-ack">
      <input
        type="checkbox"
        checked={ticked}
        onChange={(e) => appStore.getState().setAcks({ [which]: e.target.checked })}
      />
      <span>{children}</span>
    </label>
  );
}

function ExportResultCallout({ result }: { result: ExportResult }) {
  const notIncluded = result.not_included ?? [];
  const zip = zipPathOf(result);
  return (
    <div className="qlm-callout qlm-export-result">
      <p>
        <strong>Wide-distribution pack written</strong> Proof left the app:{" "}
        <code>wide-distribution.zip</code>. Unzip it —{" "}
        {PROOF_FILES.map((name, i) => (
          <span key={name}>
            {i > 0 && ", "}
            <code>{name}</code>
          </span>
        ))}
        , and chapter MP3s. You do not need this app to read them. The packs are for Google Play
        Books, Kobo and selling it yourself. This is not an ACX, Audible, INaudio, Draft2Digital or
        Apple Books listing.
      </p>
      <code className="qlm-path">{zip}</code>
      {notIncluded.length > 0 && (
        <>
          <strong>No pack for these stores.</strong>
          {notIncluded.map((note, i) => (
            <p key={i}>{note}</p>
          ))}
        </>
      )}
      {result.names_miss && (
        <p>
          <strong>Names miss in this pack.</strong> {result.names_miss}
        </p>
      )}
      <div className="qlm-actions-row">
        <Button icon="folder" onClick={() => open(zip, true)}>
          Reveal zip
        </Button>
        <Button icon="manuscript" onClick={() => open(evidencePathOf(result), false)}>
          Open EVIDENCE.txt
        </Button>
        <Button icon="export" onClick={() => open(result.export_dir, false)}>
          Open folder
        </Button>
      </div>
    </div>
  );
}

function Packs() {
  const chapters = useAppStore((s) => s.chapters);
  const acxPolicy = useAppStore((s) => s.acks.acxPolicy);
  const lastExport = useAppStore((s) => s.lastExport);
  const gates = exportGates(chapters);
  return (
    <Panel title="Distributor packs" className="qlm-delivery">
      <div className="qlm-callout is-warn qlm-gate">
        <strong>ACX policy gate</strong>
        <Ack which="acxPolicy">
          I understand ACX, INaudio, Draft2Digital and Apple Books do not take AI narration made in
          this app (2026). The export makes Google Play, Kobo and direct-sale packs only.
        </Ack>
      </div>
      {gates.failed.length > 0 && (
        <Ack which="qcFailures">
          Export with QC failures — {chapterWord(gates.failed.length)} failed Audio Lab:{" "}
          {chapterEntries(gates.failed)}
        </Ack>
      )}
      {gates.partial && (
        <Ack which="partialBook">
          Export a partial book — {gates.unmastered.length} of {chapterWord(chapters.length)}{" "}
          {gates.unmastered.length === 1 ? "is" : "are"} not mastered and will be left out:{" "}
          {chapterEntries(gates.unmastered)}
        </Ack>
      )}
      <div className="qlm-actions-row">
        <Button
          variant="primary"
          icon="export"
          disabled={!acxPolicy}
          onClick={() => void appStore.getState().exportAllPacks()}
        >
          Export all packs
        </Button>
      </div>
      <details className="qlm-details">
        <summary>Which stores take this book</summary>
        <StoreTable />
      </details>
      {lastExport && <ExportResultCallout result={lastExport} />}
    </Panel>
  );
}

/** Audio copies for private listening, and the store packs behind the ACX policy gate. */
export function ExportScreen() {
  const project = useAppStore((s) => s.project);
  if (!project) return null;
  return (
    <>
      <SaveAudio project={project} />
      {!isWebSource(project) && <Packs />}
    </>
  );
}
