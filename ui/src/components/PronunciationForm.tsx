import { useReducer } from "react";
import {
  emptyPronunciationDraft,
  pronunciationDraftReducer,
  pronunciationEntry,
  type PronunciationDraft,
} from "../logic/names";
import { Button, Field, Labeled } from "./ui";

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
      <Labeled label={wordLabel}>
        <Field
          placeholder="Siobhan"
          value={draft.word}
          onChange={(e) => dispatch({ type: "wordEdited", word: e.target.value })}
        />
      </Labeled>
      <Labeled label={spokenLabel}>
        <Field
          placeholder="Shiv-awn"
          value={draft.spoken}
          onChange={(e) => dispatch({ type: "spokenEdited", spoken: e.target.value })}
        />
      </Labeled>
      <Button type="submit" disabled={!canSave}>
        {submitLabel}
      </Button>
    </form>
  );
}
