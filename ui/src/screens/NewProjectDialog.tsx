import { useRef, type KeyboardEvent } from "react";
import { Dialog } from "../components/Dialog";
import { Icon } from "../components/Icon";
import { Button, Field, Hint, Labeled, Select } from "../components/ui";
import { sourceBookChoices } from "../logic/podcast";
import { librarySentence } from "../logic/presentation";
import { appStore, useAppStore } from "../store";
import type { ProjectType } from "../types";

const TYPES: { type: ProjectType; icon: string; label: string; description: string }[] = [
  {
    type: "book",
    icon: "book",
    label: "Audiobook",
    description:
      "One manuscript, split into chapters, mastered to ACX technical spec and written out as distributor packs.",
  },
  {
    type: "show",
    icon: "broadcast",
    label: "Podcast show",
    description:
      "An ongoing show. Episodes arrive one at a time — write your own script, import audio, or have AI draft one you edit.",
  },
  {
    type: "conversation",
    icon: "chat",
    label: "Conversation about a book",
    description:
      "A two-host, podcast-style discussion of a book you have already imported. AI drafts; nothing is spoken until you review.",
  },
];

// Arrow keys move the choice within the group, wrapping at either end.
const STEP: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

export function NewProjectDialog() {
  const busy = useAppStore((s) => s.busy);
  const form = useAppStore((s) => s.newProject);
  const library = useAppStore((s) => s.library);
  const projects = useAppStore((s) => s.projects);
  const books = sourceBookChoices(projects);
  const rows = useRef<(HTMLButtonElement | null)[]>([]);
  const set = (patch: Partial<typeof form>) => appStore.getState().setNewProject(patch);
  const foot =
    librarySentence(library, "next") ??
    "Everything still runs on this computer. Only publishing a feed touches the network, and only when you ask it to.";

  // One Tab stop for the group (the chosen row); arrows choose and move focus together.
  const onTypeKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const step = STEP[e.key];
    if (!step) return;
    e.preventDefault();
    const at = TYPES.findIndex((t) => t.type === form.type);
    const next = (at + step + TYPES.length) % TYPES.length;
    set({ type: TYPES[next].type });
    rows.current[next]?.focus();
  };

  return (
    <Dialog
      title="What are you making?"
      description="This sets the pipeline. A book runs to a fixed end; a show keeps going. You can add a feed to either later."
      error={form.error}
      onClose={() => appStore.getState().closeNewProjectDialog()}
      onSubmit={() => {
        if (!busy) void appStore.getState().createProject();
      }}
      foot={
        <>
          <p className="qlm-hint">{foot}</p>
          <div className="qlm-row-actions">
            <Button variant="quiet" onClick={() => appStore.getState().closeNewProjectDialog()}>
              Cancel
            </Button>
            <Button variant="primary" type="submit" disabled={!!busy}>
              Continue
            </Button>
          </div>
        </>
      }
    >
      <div className="qlm-two-fields">
        <Field
          data-autofocus
          placeholder="Title"
          aria-label="Title"
          value={form.title}
          onChange={(e) => set({ title: e.target.value })}
        />
        <Field
          placeholder="Author"
          aria-label="Author"
          value={form.author}
          onChange={(e) => set({ author: e.target.value })}
        />
      </div>
      <div
        className="qlm-type-list"
        role="radiogroup"
        aria-label="Project type"
        onKeyDown={onTypeKey}
      >
        {TYPES.map((t, i) => {
          const on = form.type === t.type;
          return (
            <button
              type="button"
              key={t.type}
              ref={(el) => {
                rows.current[i] = el;
              }}
              role="radio"
              aria-checked={on}
              tabIndex={on ? 0 : -1}
              className={`qlm-type-row${on ? " is-on" : ""}`}
              onClick={() => set({ type: t.type })}
            >
              <span className="qlm-type-icon">
                <Icon name={t.icon} size={18} />
              </span>
              <span className="qlm-type-text">
                <span className="qlm-type-label">{t.label}</span>
                <span className="qlm-type-desc">{t.description}</span>
              </span>
              <span className="qlm-radio" />
            </button>
          );
        })}
      </div>
      {form.type === "conversation" &&
        (books.length === 0 ? (
          <Hint>Import a book first: a conversation is drawn from its chapters.</Hint>
        ) : (
          <Labeled label="Source book">
            <Select
              value={form.sourceBookId}
              onChange={(e) => set({ sourceBookId: e.target.value })}
            >
              <option value="">No book yet</option>
              {books.map((b) => (
                <option key={b.id} value={b.id}>
                  {b.title}
                </option>
              ))}
            </Select>
          </Labeled>
        ))}
    </Dialog>
  );
}
