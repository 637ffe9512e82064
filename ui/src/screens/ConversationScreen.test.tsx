import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { ConversationScript, Project } from "../types";
import { ConversationScreen } from "./ConversationScreen";

const book: Project = {
  id: "p1",
  title: "The Salt Road",
  author: "Ada",
  source_path: "/books/salt.md",
  source_format: "md",
  status: "split",
  output_dir: null,
  project_type: "book",
  source_book_id: null,
  created_at: "",
  updated_at: "",
};

const scriptJson = JSON.stringify({
  title: "Salt talk",
  hosts: ["Mara Quinn", "Jun"],
  turns: [
    { speaker: "Mara Quinn", text: "The road opens at dawn.", chapter_refs: ["Chapter 1"] },
    { speaker: "Jun", text: "I loved the harbour.", chapter_refs: ["Chapter 1", "Chapter 2"] },
    { speaker: "Jun", text: "Just my opinion." },
    { speaker: "Guest", text: "Hello.", chapter_refs: ["Chapter 3"] },
  ],
});

const drafted: ConversationScript = {
  id: "s1",
  project_id: "p1",
  title: "Salt talk",
  angle: "x",
  script_json: scriptJson,
  target_minutes: 20,
  method: "built-in draft",
  warning: "No language model is set up",
  state: "draft",
  created_at: "2025-01-01T00:00:00Z",
  updated_at: "2025-01-01T00:00:00Z",
};

let backend: FakeBackend;

beforeEach(() => {
  appStore.setState({ ...initialData, tab: "conversation", project: book });
  backend = installFakeBackend({
    draft_conversation_ai: () => drafted,
    save_conversation_script: ({ script }) => script,
    llm_status: () => ({ preferred: "built-in draft", local_available: false }),
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const turnCards = () =>
  within(screen.getByRole("list", { name: "Turns" })).getAllByRole("listitem");

describe("ConversationScreen", () => {
  it("with no script offers a first draft and nothing to review", () => {
    render(<ConversationScreen />);
    expect(screen.getByText("0 turns · ~12 min")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();
    expect(
      screen.getByText(
        "Import and split a manuscript, then draft a conversation from chapter text.",
      ),
    ).toBeTruthy();
    expect(screen.getByRole("button", { name: "Draft with AI" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Mark reviewed" })).toBeNull();
    // The default hosts stand in the Hosts panel.
    expect(screen.getByText("Host A")).toBeTruthy();
    expect(screen.getByText("Host B")).toBeTruthy();
  });

  it("drafts with the angle as typed and the minutes, then shows the fallback's warning", async () => {
    render(<ConversationScreen />);
    fireEvent.change(screen.getByRole("textbox", { name: "Angle" }), {
      target: { value: " For book clubs " },
    });
    const minutes = screen.getByRole("spinbutton", { name: "Target minutes" });
    // Both fields are named by text on screen, not only for a screen reader.
    for (const field of [minutes, screen.getByRole("textbox", { name: "Angle" })])
      expect((field as HTMLInputElement).labels?.[0]?.textContent).toMatch(
        /^(Angle|Target minutes)$/,
      );
    fireEvent.change(minutes, { target: { value: "20" } });
    fireEvent.click(screen.getByRole("button", { name: "Draft with AI" }));
    await waitFor(() => expect(backend.callsOf("llm_status")).toHaveLength(1));
    expect(backend.callsOf("draft_conversation_ai")[0].args).toEqual({
      projectId: "p1",
      angle: " For book clubs ",
      targetMinutes: 20,
    });
    expect(appStore.getState().conversation).toEqual(drafted);
    expect(screen.getByRole("note").textContent).toBe(
      "Drafted without the AI model. No language model is set up. The script below is the built-in fallback, not a model response.",
    );
    expect(screen.getByText("4 turns · ~20 min")).toBeTruthy();
    expect(screen.getByText("built-in draft", { selector: ".is-info" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Re-draft script" })).toBeTruthy();
  });

  it("a cleared minutes field drafts 12 minutes", async () => {
    render(<ConversationScreen />);
    const minutes = screen.getByRole("spinbutton", { name: "Target minutes" });
    fireEvent.change(minutes, { target: { value: "30" } });
    fireEvent.change(minutes, { target: { value: "" } });
    // The field stays clear for the next digits; the length it stands for is 12.
    expect(minutes).toHaveProperty("value", "");
    expect(screen.getByText("0 turns · ~12 min")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Draft with AI" }));
    await waitFor(() => expect(backend.callsOf("draft_conversation_ai")).toHaveLength(1));
    expect(backend.callsOf("draft_conversation_ai")[0].args.targetMinutes).toBe(12);
  });

  it("flags turns without a chapter and colours only the second host", () => {
    appStore.setState({ conversation: { ...drafted, warning: null } });
    render(<ConversationScreen />);
    expect(screen.queryByRole("note")).toBeNull();
    const cards = turnCards();
    expect(cards.map((c) => c.className.includes("is-ungrounded"))).toEqual([
      false,
      false,
      true,
      false,
    ]);
    expect(within(cards[1]).getByText("Chapter 1, Chapter 2")).toBeTruthy();
    expect(within(cards[2]).getByText("no chapter matched").className).toContain("is-warn");
    const avatars = cards.map((c) => c.querySelector(".qlm-avatar")!);
    expect(avatars.map((a) => a.textContent)).toEqual(["MQ", "J", "J", "G"]);
    // A speaker who is not a host looks like the first host.
    expect(avatars.map((a) => a.className.includes("is-second"))).toEqual([
      false,
      true,
      true,
      false,
    ]);
  });

  it("names a third host B as well", () => {
    const three = JSON.stringify({ hosts: ["Mara", "Jun", "Ines"], turns: [] });
    appStore.setState({ conversation: { ...drafted, script_json: three } });
    render(<ConversationScreen />);
    expect(screen.getAllByText(/^Host [AB] · stock$/).map((n) => n.textContent)).toEqual([
      "Host A · stock",
      "Host B · stock",
      "Host B · stock",
    ]);
  });

  it("marks the script reviewed by sending it back whole with only the state changed", async () => {
    appStore.setState({ conversation: drafted });
    render(<ConversationScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Mark reviewed" }));
    await waitFor(() => expect(appStore.getState().conversation?.state).toBe("reviewed"));
    expect(backend.callsOf("save_conversation_script")[0].args).toEqual({
      script: { ...drafted, state: "reviewed" },
    });
  });

  it("a refused save keeps the script as it was on screen and reports in the banner", async () => {
    const refusal =
      "This conversation script is no longer stored for this project (a new draft may have replaced it), so nothing was saved. Copy your edits before reloading.";
    backend.handlers.save_conversation_script = () => {
      throw refusal;
    };
    appStore.setState({ conversation: drafted });
    render(<ConversationScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Mark reviewed" }));
    await waitFor(() => expect(appStore.getState().error).toBe(refusal));
    expect(appStore.getState().conversation).toBe(drafted);
    expect(turnCards()).toHaveLength(4);
  });

  it("a failed draft keeps the script shown and reports in the banner", async () => {
    backend.handlers.draft_conversation_ai = () => {
      throw "Import a manuscript first.";
    };
    appStore.setState({ conversation: drafted });
    render(<ConversationScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Re-draft script" }));
    await waitFor(() => expect(appStore.getState().error).toBe("Import a manuscript first."));
    expect(appStore.getState().conversation).toBe(drafted);
    expect(backend.callsOf("llm_status")).toHaveLength(0);
    expect(turnCards()).toHaveLength(4);
  });

  it("disables the draft button while any action runs; Mark reviewed stays usable", () => {
    appStore.setState({ conversation: drafted, busy: "Mastering project" });
    render(<ConversationScreen />);
    expect(screen.getByRole("button", { name: "Drafting…" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Mark reviewed" })).toHaveProperty("disabled", false);
  });
});
