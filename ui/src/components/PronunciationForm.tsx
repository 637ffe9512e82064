import { useReducer } from "react";
import {
  emptyPronunciationDraft,
  pronunciationDraftReducer,
  pronunciationEntry,
  type PronunciationDraft,
} from "../logic/names";
import { Button, Field } from "./ui";

export interface PronunciationFormProps {
  /** The fields' accessible names: the written word, then how it is said. */
  wordLabel: string;
  spokenLabel: string;
  submitLabel: string;
  busy: boolean;
  /**
   * Stores the trimmed entry (Enter or the button, only when both fields are filled); its
   * owner calls `saved` once the entry is stored, which empties the fields.
   */
  onSave: (entry: PronunciationDraft, saved: () => void) => void;
}

/** A word and its spoken form, saved together; shared by every list of pronunciations. */
export function PronunciationForm({
  wordLabel,
  spokenLabel,
  submitLabel,
  busy,
  onSave,
}: PronunciationFormProps) {
  const [draft, dispatch] = useReducer(pronunciationDraftReducer, emptyPronunciationDraft);
  const entry = pronunciationEntry(draft);
  const canSave = !busy && entry !== null;
  return (
    <form
      className="qlm-inline-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (canSave) onSave(entry, () => dispatch({ type: "saved" }));
      }}
    >
      <Field
        placeholder="Siobhan"
        aria-label={wordLabel}
        value={draft.word}
        onChange={(e) => dispatch({ type: "wordEdited", word: e.target.value })}
      />
      <Field
        placeholder="Shiv-awn"
        aria-label={spokenLabel}
        value={draft.spoken}
        onChange={(e) => dispatch({ type: "spokenEdited", spoken: e.target.value })}
      />
      <Button type="submit" disabled={!canSave}>
        {submitLabel}
      </Button>
    </form>
  );
}
