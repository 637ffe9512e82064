import { Icon } from "../components/Icon";
import { Button, Field } from "../components/ui";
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

export function NewProjectDialog() {
  const busy = useAppStore((s) => s.busy);
  const form = useAppStore((s) => s.newProject);
  const library = useAppStore((s) => s.library);
  const set = (patch: Partial<typeof form>) => appStore.getState().setNewProject(patch);
  const foot =
    librarySentence(library, "next") ??
    "Everything still runs on this computer. Only publishing a feed touches the network, and only when you ask it to.";

  return (
    <div className="qlm-backdrop">
      <div className="qlm-dialog" role="dialog" aria-modal="true" aria-labelledby="qlm-new-project">
        <div className="qlm-dialog-head">
          <h2 id="qlm-new-project">What are you making?</h2>
          <p>
            This sets the pipeline. A book runs to a fixed end; a show keeps going. You can add a
            feed to either later.
          </p>
        </div>
        <div className="qlm-dialog-body">
          <div className="qlm-two-fields">
            <Field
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
          <div className="qlm-type-list" role="radiogroup" aria-label="Project type">
            {TYPES.map((t) => {
              const on = form.type === t.type;
              return (
                <button
                  type="button"
                  key={t.type}
                  role="radio"
                  aria-checked={on}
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
        </div>
        <div className="qlm-dialog-foot">
          <p className="qlm-hint">{foot}</p>
          <div className="qlm-row-actions">
            <Button variant="quiet" onClick={() => set({ open: false })}>
              Cancel
            </Button>
            <Button
              variant="primary"
              disabled={!!busy}
              onClick={() => void appStore.getState().createProject()}
            >
              Continue
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}
