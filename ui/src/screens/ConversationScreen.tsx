import { useState } from "react";
import { api } from "../api";
import { Button, Field, Hint, Labeled, Panel, Pill, Select } from "../components/ui";
import {
  conversationLlmKind,
  hostInitials,
  hostLetter,
  readConversation,
  sourceBookChoices,
  targetMinutesFrom,
  turnsPillText,
  type Turn,
} from "../logic/podcast";
import { projectTypeOf } from "../logic/tabs";
import { appStore, runAction, useAppStore } from "../store";
import "./podcast.css";

const DEFAULT_ANGLE = "Spoiler-light companion";
const DEFAULT_MINUTES = 12;

function draft(projectId: string, angle: string, minutes: number) {
  return runAction("Drafting conversation with AI", async () => {
    const script = await api.draftConversationAi(projectId, angle, minutes);
    const store = appStore.getState();
    store.setConversation(script);
    store.setLlm(await api.llmStatus());
  });
}

// Only the state changes: the script goes back exactly as it was stored.
function markReviewed() {
  const script = appStore.getState().conversation;
  if (!script) return;
  void runAction("Saving conversation", async () => {
    const saved = await api.saveConversationScript({ ...script, state: "reviewed" });
    appStore.getState().setConversation(saved);
  });
}

function Avatar({ name, second }: { name: string; second: boolean }) {
  return (
    <span className={`qlm-avatar${second ? " is-second" : ""}`} aria-hidden="true">
      {hostInitials(name)}
    </span>
  );
}

function TurnCard({ turn, secondHost }: { turn: Turn; secondHost: string | undefined }) {
  const grounded = turn.chapterRefs.length > 0;
  return (
    <li className={`qlm-turn${grounded ? "" : " is-ungrounded"}`}>
      <Avatar
        name={turn.speaker}
        second={secondHost !== undefined && turn.speaker === secondHost}
      />
      <div className="qlm-turn-body">
        <div className="qlm-turn-head">
          <strong>{turn.speaker}</strong>
          {grounded ? (
            <Pill kind="pass">{turn.chapterRefs.join(", ")}</Pill>
          ) : (
            <Pill kind="warn">no chapter matched</Pill>
          )}
        </div>
        <p className="qlm-turn-text">{turn.text}</p>
      </div>
    </li>
  );
}

function DraftScript({ projectId }: { projectId: string }) {
  const script = useAppStore((s) => s.conversation);
  const llm = useAppStore((s) => s.llm);
  const busy = useAppStore((s) => !!s.busy);
  // Angle and length start afresh each time the tab opens; they are not read back.
  const [angle, setAngle] = useState(DEFAULT_ANGLE);
  // The field keeps what is typed (a cleared field stays clear while typing goes on); the
  // length drafted is read from it, 12 when it holds no usable number.
  const [minutesText, setMinutesText] = useState(String(DEFAULT_MINUTES));
  const minutes = targetMinutesFrom(minutesText);
  const { hosts, turns } = readConversation(script?.script_json);

  const pills = (
    <div className="qlm-row-actions">
      {llm && <Pill kind={conversationLlmKind(llm)}>{llm.preferred ?? ""}</Pill>}
      <Pill>{turnsPillText(turns.length, script?.target_minutes ?? minutes)}</Pill>
      <Pill kind="info">{script?.method || "—"}</Pill>
    </div>
  );

  return (
    <Panel title="Draft script" action={pills} className="qlm-conversation">
      {script?.warning && (
        <div className="qlm-warning-box" role="note">
          <strong>Drafted without the AI model.</strong> {script.warning}. The script below is the
          built-in fallback, not a model response.
        </div>
      )}
      {/* Not a form: Enter in a field must not replace a script with a new draft. */}
      <div className="qlm-draft-row">
        <Labeled label="Angle">
          <Field placeholder="Angle" value={angle} onChange={(e) => setAngle(e.target.value)} />
        </Labeled>
        <Labeled label="Target minutes">
          <Field
            type="number"
            className="qlm-minutes"
            value={minutesText}
            onChange={(e) => setMinutesText(e.target.value)}
          />
        </Labeled>
        <Button icon="spark" disabled={busy} onClick={() => void draft(projectId, angle, minutes)}>
          {busy ? "Drafting…" : script ? "Re-draft script" : "Draft with AI"}
        </Button>
      </div>
      {turns.length === 0 ? (
        <Hint>Import and split a manuscript, then draft a conversation from chapter text.</Hint>
      ) : (
        <ol className="qlm-turn-list" aria-label="Turns">
          {turns.map((t, i) => (
            <TurnCard key={i} turn={t} secondHost={hosts[1]} />
          ))}
        </ol>
      )}
      {script && (
        <div className="qlm-actions-row">
          <Button variant="quiet" onClick={markReviewed}>
            Mark reviewed
          </Button>
        </div>
      )}
    </Panel>
  );
}

function Hosts() {
  const script = useAppStore((s) => s.conversation);
  const { hosts } = readConversation(script?.script_json);
  return (
    <Panel title="Hosts">
      <ul className="qlm-list">
        {hosts.map((name, i) => (
          <li key={i} className="qlm-host-row">
            <Avatar name={name} second={i === 1} />
            <span className="qlm-host-text">
              <strong>{name}</strong>
              <span className="qlm-hint">Host {hostLetter(i)} · stock</span>
            </span>
          </li>
        ))}
      </ul>
    </Panel>
  );
}

function changeSourceBook(projectId: string, bookId: string) {
  return runAction("Changing the source book", async () => {
    await api.setSourceBook(projectId, bookId || null);
    await appStore.getState().selectProject(projectId);
  });
}

/** The book a conversation project is drawn from, changed here at any time. */
function SourceBook({ projectId }: { projectId: string }) {
  const current = useAppStore((s) => s.project?.source_book_id ?? "");
  const projects = useAppStore((s) => s.projects);
  const busy = useAppStore((s) => s.busy !== null);
  const books = sourceBookChoices(projects, projectId);
  return (
    <Panel title="Source book">
      {books.length === 0 ? (
        <Hint>Import a book first: the conversation is drafted from its chapters.</Hint>
      ) : (
        <Labeled label="Drafted from">
          <Select
            value={current}
            disabled={busy}
            onChange={(e) => void changeSourceBook(projectId, e.target.value)}
          >
            <option value="">No book</option>
            {books.map((b) => (
              <option key={b.id} value={b.id}>
                {b.title}
              </option>
            ))}
          </Select>
        </Labeled>
      )}
    </Panel>
  );
}

/** A two-host conversation about the book: draft it, read every turn, mark it reviewed. */
export function ConversationScreen() {
  const projectId = useAppStore((s) => s.project?.id ?? null);
  const isConversation = useAppStore(
    (s) => !!s.project && projectTypeOf(s.project) === "conversation",
  );
  if (!projectId) return null;
  return (
    <div className="qlm-conversation-grid">
      <DraftScript projectId={projectId} />
      <div className="qlm-stack">
        {isConversation && <SourceBook projectId={projectId} />}
        <Hosts />
        <Panel title="Grounding">
          <Hint>
            Every turn should link back to chapter text. Amber turns are host commentary with no
            chapter match — review before generate.
          </Hint>
        </Panel>
      </div>
    </div>
  );
}
