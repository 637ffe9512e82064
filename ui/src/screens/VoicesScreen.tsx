import { Hint, Panel, Select } from "../components/ui";
import { voiceOptionLabel } from "../logic/library";
import { appStore, useAppStore } from "../store";
import { VoiceAuditions } from "./VoiceAuditions";
import { VoiceRecorder } from "./VoiceRecorder";
import "./voices.css";

function WhoReads() {
  const voices = useAppStore((s) => s.voices);
  const cast = useAppStore((s) => s.cast);
  const narratorVoiceId = useAppStore((s) => s.narratorVoiceId);
  const saveToStudio = useAppStore((s) => s.saveNarratorToStudio);
  const narrator = voices.find((v) => v.id === narratorVoiceId);
  return (
    <Panel title="Who reads this book">
      <Hint>Applies to every chapter that does not set its own voice.</Hint>
      <Select
        aria-label="Narrator voice"
        value={narratorVoiceId}
        onChange={(e) => {
          if (e.target.value) void appStore.getState().castNarrator(e.target.value);
        }}
      >
        <option value="">Choose a voice…</option>
        {voices.map((v) => (
          <option key={v.id} value={v.id}>
            {voiceOptionLabel(v)}
          </option>
        ))}
      </Select>
      <label className="qlm-check">
        <input
          type="checkbox"
          checked={saveToStudio}
          onChange={(e) => appStore.getState().setSaveNarratorToStudio(e.target.checked)}
        />
        Also save as the default Narrator for every new book on this computer.
      </label>
      {narrator && (
        <p>
          Narrated by <strong>{narrator.name}</strong>.
        </p>
      )}
      {cast.length > 1 && (
        <ul className="qlm-cast-lines">
          {cast.map((row) => (
            <li key={row.id}>
              {row.speaker} → {voices.find((v) => v.id === row.voice_id)?.name ?? "unknown voice"}
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}

function IncludedVoices() {
  const voices = useAppStore((s) => s.voices);
  return (
    <Panel title="Included voices">
      <ul className="qlm-voice-list">
        {voices
          .filter((v) => v.is_stock)
          .map((v) => (
            <li key={v.id} className="qlm-voice-row">
              <strong>{v.name}</strong>
              <span className="qlm-hint">Ready to use</span>
            </li>
          ))}
      </ul>
    </Panel>
  );
}

/** Getting a voice of one's own, hearing voices on the book, and choosing its narrator. */
export function VoicesScreen() {
  const project = useAppStore((s) => s.project);
  return (
    <div className="qlm-grid-2 qlm-voices">
      <VoiceRecorder />
      <div className="qlm-stack">
        {project && <VoiceAuditions key={project.id} projectId={project.id} />}
        {project && <WhoReads />}
        <IncludedVoices />
      </div>
    </div>
  );
}
