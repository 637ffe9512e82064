// The shared pronunciation form: it sends a trimmed entry only when both fields are filled,
// and empties them only when its owner says the entry was stored.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PronunciationDraft } from "../logic/names";
import { PronunciationForm } from "./PronunciationForm";

afterEach(cleanup);

function form(onSave: (entry: PronunciationDraft, saved: () => void) => void, busy = false) {
  render(
    <PronunciationForm
      wordLabel="Word"
      spokenLabel="Respelling"
      submitLabel="Add"
      busy={busy}
      onSave={onSave}
    />,
  );
  const word = screen.getByRole("textbox", { name: "Word" }) as HTMLInputElement;
  const spoken = screen.getByRole("textbox", { name: "Respelling" }) as HTMLInputElement;
  const type = (w: string, s: string) => {
    fireEvent.change(word, { target: { value: w } });
    fireEvent.change(spoken, { target: { value: s } });
  };
  return { word, spoken, type, add: screen.getByRole("button", { name: "Add" }) };
}

describe("PronunciationForm", () => {
  it("Enter sends nothing while a field is blank, or while another action runs", () => {
    const onSave = vi.fn();
    const { word, type } = form(onSave);
    type("Aoife", "  ");
    fireEvent.submit(word);
    expect(onSave).not.toHaveBeenCalled();
    cleanup();
    const busy = form(onSave, true);
    busy.type("Aoife", "EE-fa");
    expect(busy.add).toHaveProperty("disabled", true);
    fireEvent.submit(busy.word);
    expect(onSave).not.toHaveBeenCalled();
  });

  it("sends the trimmed entry and empties only once it is stored", () => {
    let stored: (() => void) | null = null;
    const onSave = vi.fn((_entry: PronunciationDraft, saved: () => void) => {
      stored = saved;
    });
    const { word, spoken, type, add } = form(onSave);
    type(" Aoife ", "EE-fa ");
    fireEvent.click(add);
    expect(onSave.mock.calls[0][0]).toEqual({ word: "Aoife", spoken: "EE-fa" });
    // Not stored (yet, or ever: a failed save): what was typed stays.
    expect([word.value, spoken.value]).toEqual([" Aoife ", "EE-fa "]);
    fireEvent.click(add);
    expect(onSave).toHaveBeenCalledTimes(2);
    act(() => stored!());
    expect([word.value, spoken.value]).toEqual(["", ""]);
    expect(add).toHaveProperty("disabled", true);
  });
});
