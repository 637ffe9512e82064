import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import {
  card,
  createProject,
  expect,
  goToTab,
  header,
  heading,
  openNewProjectDialog,
  openStudio,
  ownEnginePort,
  test,
} from "./fixtures";

// The Episodes and Conversation screens against the real back end. No language model is
// set up here, so drafts come from the built-in drafter.

test.use({ serverEnv: { HELVANER_API_KEY: "", HELVANE_API_KEY: "" } });

interface StoredEpisode {
  episode_number: number;
  title: string;
  state: string;
  script_json: string;
}

const episodeRows = (page: Page) =>
  page.getByRole("list", { name: "Episodes" }).getByRole("button");

async function showId(studio: {
  invoke: <T>(c: string, a?: Record<string, unknown>) => Promise<T>;
}) {
  const projects = await studio.invoke<{ id: string; title: string }[]>("list_projects");
  return projects.find((p) => p.title === "Night Shift")!.id;
}

test("episodes: write your own script, draft one, and open either in the Studio", async ({
  page,
  studio,
}) => {
  await openStudio(page, studio);
  await createProject(page, "Night Shift", "Ada Lee", /Podcast show/);
  await expect(heading(page)).toHaveText("Episodes");
  await expect(page.getByText("No episodes yet. Create one or draft with AI.")).toBeVisible();
  // A show without chapters has nothing to convert.
  await expect(page.getByText("From manuscript")).toHaveCount(0);

  await page.getByRole("textbox", { name: "Episode title" }).fill("  Pilot ");
  await page.getByRole("textbox", { name: "Notes for AI" }).fill("lighthouses at night");
  await page.getByRole("button", { name: "Write your own script" }).click();
  await expect(heading(page)).toHaveText("Studio");
  const id = await showId(studio);
  let stored = await studio.invoke<StoredEpisode[]>("list_episodes", {
    projectId: id,
  });
  expect(stored.map((e) => [e.episode_number, e.title, e.state])).toEqual([[1, "Pilot", "draft"]]);

  // The form is the screen's own: the title went with the action, the notes stay typed
  // only while the screen is shown, so they are gone after the trip to the Studio.
  await goToTab(page, "Episodes");
  await expect(episodeRows(page)).toHaveCount(1);
  await expect(episodeRows(page).first()).toContainText("E01");
  await expect(episodeRows(page).first()).toContainText("Pilot");
  await expect(episodeRows(page).first().locator(".qlm-pill")).toHaveText("draft");
  await expect(page.getByRole("textbox", { name: "Notes for AI" })).toHaveValue("");

  // A built-in draft, driven from the keyboard.
  await page.getByRole("textbox", { name: "Episode title" }).fill("Keepers");
  await page.getByRole("textbox", { name: "Notes for AI" }).fill("the last keeper of the light");
  await page.getByRole("button", { name: "Draft with AI, then edit" }).focus();
  await page.keyboard.press("Enter");
  await expect(heading(page)).toHaveText("Studio");
  stored = await studio.invoke<StoredEpisode[]>("list_episodes", {
    projectId: id,
  });
  expect(stored.map((e) => [e.episode_number, e.title, e.state])).toEqual([
    [1, "Pilot", "draft"],
    [2, "Keepers", "script"],
  ]);
  const script = JSON.parse(stored[1].script_json) as { segments?: unknown[] };
  expect(Array.isArray(script.segments) && script.segments.length > 0).toBe(true);

  await goToTab(page, "Episodes");
  await expect(episodeRows(page)).toHaveCount(2);
  await expect(episodeRows(page).nth(1)).toContainText("E02");
  await expect(episodeRows(page).nth(1).locator(".qlm-pill")).toHaveText("script");
  await expect(page.locator(".qlm-panel-caption .qlm-pill").first()).toHaveText(/^LLM · /);

  // A row opens its episode with the keyboard too.
  await episodeRows(page).first().focus();
  await page.keyboard.press("Enter");
  await expect(heading(page)).toHaveText("Studio");
});

let folder: string;
test.beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "qlm-podcast-"));
});
test.afterEach(() => rmSync(folder, { recursive: true, force: true }));

const BOOK =
  "Chapter 1\nThe harbour was quiet before dawn. Gulls circled the empty quay.\n\n" +
  "Chapter 2\nBy noon the boats had all come home, heavy with the catch.\n";

test("conversation: a built-in draft is shown turn by turn and marked reviewed", async ({
  page,
  studio,
}) => {
  const project = await studio.invoke<{ id: string }>("create_project", {
    title: "Harbour Lights",
    author: "Ann Lee",
    projectType: "book",
    sourceBookId: null,
  });
  const path = join(folder, "harbour.txt");
  writeFileSync(path, BOOK);
  await studio.invoke("import_manuscript", { projectId: project.id, path });
  await studio.invoke("split_chapters", { projectId: project.id });

  await openStudio(page, studio);
  await card(page, "Harbour Lights").click();
  await expect(heading(page)).toHaveText("Studio");
  await goToTab(page, "Conversation");

  await expect(page.getByText("0 turns · ~12 min")).toBeVisible();
  await expect(page.getByRole("button", { name: "Mark reviewed" })).toHaveCount(0);
  await page.getByRole("textbox", { name: "Angle" }).fill("For book clubs");
  await page.getByRole("spinbutton", { name: "Target minutes" }).fill("5");
  await page.getByRole("button", { name: "Draft with AI" }).click();

  const turns = page.getByRole("list", { name: "Turns" }).getByRole("listitem");
  await expect(turns.first()).toBeVisible();
  const count = await turns.count();
  await expect(page.getByText(`${count} turns · ~5 min`)).toBeVisible();
  await expect(page.getByRole("button", { name: "Re-draft script" })).toBeEnabled();

  type Script = {
    state: string;
    angle: string;
    target_minutes: number;
    script_json: string;
  };
  let stored = await studio.invoke<Script>("get_conversation_script", {
    projectId: project.id,
  });
  expect([stored.state, stored.angle, stored.target_minutes]).toEqual([
    "draft",
    "For book clubs",
    5,
  ]);
  expect((JSON.parse(stored.script_json) as { turns: unknown[] }).turns).toHaveLength(count);

  await page.getByRole("button", { name: "Mark reviewed" }).click();
  await expect
    .poll(
      async () =>
        (
          await studio.invoke<Script>("get_conversation_script", {
            projectId: project.id,
          })
        ).state,
    )
    .toBe("reviewed");
  stored = await studio.invoke<Script>("get_conversation_script", {
    projectId: project.id,
  });
  expect((JSON.parse(stored.script_json) as { turns: unknown[] }).turns).toHaveLength(count);

  // What was stored is what the screen shows after a reload.
  await page.reload();
  await goToTab(page, "Conversation");
  await expect(page.getByRole("list", { name: "Turns" }).getByRole("listitem")).toHaveCount(count);
});

test("studio: an episode opened from Episodes is edited segment by segment and saved", async ({
  page,
  studio,
}) => {
  await openStudio(page, studio);
  await createProject(page, "Night Shift", "Ada Lee", /Podcast show/);
  await page.getByRole("textbox", { name: "Episode title" }).fill("Keepers");
  await page.getByRole("button", { name: "Draft with AI, then edit" }).click();
  await expect(heading(page)).toHaveText("Studio");
  const id = await showId(studio);
  const drafted = (await studio.invoke<StoredEpisode[]>("list_episodes", { projectId: id }))[0];
  const before = JSON.parse(drafted.script_json) as {
    segments: { title: string; text: string }[];
  };
  expect(before.segments.length).toBeGreaterThan(1);

  await goToTab(page, "Episodes");
  await episodeRows(page).first().focus();
  await page.keyboard.press("Enter");
  await expect(heading(page)).toHaveText("Studio");

  // Everything from here on is done from the keyboard.
  const order = page.getByRole("list", { name: "Running order" }).getByRole("button");
  await expect(order).toHaveCount(before.segments.length);
  await order.nth(1).focus();
  await page.keyboard.press("Enter");
  await expect(order.nth(1)).toHaveAttribute("aria-pressed", "true");
  const editor = page.getByRole("textbox", { name: "Segment script" });
  await expect(editor).toHaveValue(before.segments[1].text);
  await editor.focus();
  await page.keyboard.press("ControlOrMeta+a");
  await page.keyboard.type("Mind the fog, keepers.");
  await expect(page.getByText("4 words")).toBeVisible();
  await page.getByRole("button", { name: "Save script" }).focus();
  await page.keyboard.press("Enter");

  type Saved = StoredEpisode & { provenance: string };
  const first = async () => (await studio.invoke<Saved[]>("list_episodes", { projectId: id }))[0];
  await expect.poll(async () => (await first()).provenance).toBe("you");
  const stored = await first();
  expect(stored.state).toBe("script");
  const after = JSON.parse(stored.script_json) as {
    segments: { title: string; text: string; provenance?: string }[];
  };
  expect(after.segments.map((s) => s.text)).toEqual([
    before.segments[0].text,
    "Mind the fog, keepers.",
    ...before.segments.slice(2).map((s) => s.text),
  ]);
  expect(after.segments[1].provenance).toBe("you");
  await expect(order.nth(1).locator(".qlm-pill")).toHaveText("you");
  await expect(header(page).getByRole("button", { name: "Generate episode audio" })).toBeEnabled();
});

test("episode editor: typed text survives another segment, and leaving or re-drafting asks first", async ({
  page,
  studio,
}) => {
  const show = await studio.invoke<{ id: string }>("create_project", {
    title: "Night Shift",
    author: "Ada Lee",
    projectType: "show",
    sourceBookId: null,
  });
  const made = await studio.invoke<Record<string, unknown>>("create_episode", {
    projectId: show.id,
    title: "Keepers",
  });
  const twoSegments = JSON.stringify({
    title: "Keepers",
    segments: [
      { title: "Cold open", text: "The light is out." },
      { title: "Outro", text: "Goodnight." },
    ],
  });
  await studio.invoke("update_episode", {
    episode: { ...made, script_json: twoSegments },
  });

  // A quiet console: no refused request on the way (no script yet, in-page boxes).
  const refused: string[] = [];
  page.on("response", (r) => {
    if (r.status() >= 400) refused.push(`${r.status()} ${r.url()}`);
  });
  await openStudio(page, studio);
  await card(page, "Night Shift").click();
  await expect(heading(page)).toHaveText("Episodes");
  await episodeRows(page).first().click();
  await expect(heading(page)).toHaveText("Studio");
  await expect(page.locator(".qlm-editing-episode")).toHaveText("E01 Keepers");

  const text = page.getByRole("textbox", { name: "Segment script" });
  const order = page.getByRole("list", { name: "Running order" });
  await expect(text).toHaveValue("The light is out.");
  await text.fill("The light came back.");
  await expect(page.getByText("Unsaved edits")).toBeVisible();
  await order.getByRole("button", { name: /Outro/ }).click();
  await expect(text).toHaveValue("Goodnight.");
  await order.getByRole("button", { name: /Cold open/ }).click();
  await expect(text).toHaveValue("The light came back.");
  await expect(order.getByRole("button", { name: /Cold open/ })).toContainText("edited");

  // Leaving asks; staying keeps the text.
  const asked: string[] = [];
  page.on("dialog", (d) => {
    asked.push(d.message());
    void d.dismiss();
  });
  await page
    .locator(".qlm-nav")
    .getByRole("button", { name: /^Episodes/ })
    .click();
  await expect.poll(() => asked.length).toBe(1);
  expect(asked[0]).toContain("not saved");
  await expect(heading(page)).toHaveText("Studio");
  await expect(text).toHaveValue("The light came back.");

  // Re-drafting asks before it replaces the edits; declined, nothing is drafted.
  await page.getByRole("button", { name: "Re-draft with AI" }).click();
  await expect.poll(() => asked.length).toBe(2);
  expect(asked[1]).toContain("Re-draft anyway?");
  await expect(text).toHaveValue("The light came back.");

  await page.getByRole("button", { name: "Save script" }).click();
  await expect(page.getByText("Unsaved edits")).toHaveCount(0);
  const stored = await studio.invoke<StoredEpisode[]>("list_episodes", {
    projectId: show.id,
  });
  expect(JSON.parse(stored[0].script_json).segments.map((s: { text: string }) => s.text)).toEqual([
    "The light came back.",
    "Goodnight.",
  ]);
  // Saved: leaving no longer asks.
  await goToTab(page, "Episodes");
  expect(asked.length).toBe(2);
  expect(refused).toEqual([]);
});

test("a show's episode audio is heard in the Studio, measured in the Audio Lab, and its disclosure leads to the setting", async ({
  page,
  studio,
}) => {
  test.setTimeout(120_000);
  await ownEnginePort(studio);
  const show = await studio.invoke<{ id: string }>("create_project", {
    title: "Night Shift",
    author: "Ada Lee",
    projectType: "show",
    sourceBookId: null,
  });
  const made = await studio.invoke<Record<string, unknown>>("create_episode", {
    projectId: show.id,
    title: "Keepers",
  });
  const script = JSON.stringify({
    title: "Keepers",
    segments: [
      {
        title: "Cold open",
        text: "The lighthouse keeper climbed the stairs at dusk.",
      },
    ],
  });
  await studio.invoke("update_episode", {
    episode: { ...made, script_json: script },
  });

  await openStudio(page, studio);
  await card(page, "Night Shift").click();
  await expect(heading(page)).toHaveText("Episodes");
  await goToTab(page, "Audio Lab");
  await expect(
    page.getByText("No episode MP3s yet. Generate episode audio in the Studio first."),
  ).toBeVisible();

  await goToTab(page, "Studio");
  await header(page).getByRole("button", { name: "Generate episode audio" }).click();
  const madeNote = page.getByRole("status").filter({ hasText: "Episode audio made." });
  await expect(madeNote).toBeVisible({ timeout: 90_000 });
  await expect(page.getByLabel("E01 audio")).toHaveAttribute("src", /episode.*\.mp3$/);
  // The transport plays it too.
  await expect(page.locator(".qlm-transport")).toContainText("Night Shift · Keepers");
  await expect(page.locator(".qlm-transport").getByRole("button", { name: "Play" })).toBeVisible();

  await goToTab(page, "Audio Lab");
  const row = page.getByRole("list", { name: "Mastered files" }).getByRole("listitem").first();
  await expect(row.locator("strong")).toHaveText("E01 Keepers");
  await expect(row).toContainText(/RMS -\d+\.\d dB/);
  await expect(row.getByRole("button", { name: /Fix/ })).toHaveCount(0);
  await header(page).getByRole("button", { name: "Measure episodes" }).click();
  await expect(row.locator("strong")).toHaveText("E01 Keepers");
  await expect(page.getByRole("alert")).toHaveCount(0);

  await goToTab(page, "Disclosure");
  await expect(page.getByText("ACX 2026")).toHaveCount(0);
  await expect(page.getByText(/This podcast is narrated by a digital voice/)).toBeVisible();
  await page.getByRole("button", { name: "Edit the podcast disclosure line" }).click();
  await expect(heading(page)).toHaveText("Settings");
  await expect(page.getByPlaceholder("Synthetic narration.")).toBeFocused();
});

test("a conversation is drawn from the book chosen when it is made, and its book can change", async ({
  page,
  studio,
}) => {
  const books: Record<string, string> = {};
  for (const title of ["Harbour Lights", "Salt Road"]) {
    const book = await studio.invoke<{ id: string }>("create_project", {
      title,
      author: "Ann Lee",
      projectType: "book",
      sourceBookId: null,
    });
    const path = join(folder, `${book.id}.txt`);
    writeFileSync(path, BOOK);
    await studio.invoke("import_manuscript", { projectId: book.id, path });
    await studio.invoke("split_chapters", { projectId: book.id });
    books[title] = book.id;
  }
  await openStudio(page, studio);
  const dialog = await openNewProjectDialog(page);
  await dialog.getByPlaceholder("Title").fill("Book Club Talk");
  await dialog.getByRole("radio", { name: /Conversation/ }).click();
  const source = dialog.getByRole("combobox", { name: "Source book" });
  await source.selectOption({ label: "Harbour Lights" });
  await dialog.getByRole("button", { name: "Continue" }).click();
  await expect(heading(page)).toHaveText("Conversation");

  const projects =
    await studio.invoke<{ id: string; title: string; source_book_id: string | null }[]>(
      "list_projects",
    );
  const talk = projects.find((p) => p.title === "Book Club Talk")!;
  expect(talk.source_book_id).toBe(books["Harbour Lights"]);

  // Drafting reads the linked book's chapters.
  await page.getByRole("button", { name: "Draft with AI" }).click();
  await expect(
    page.getByRole("list", { name: "Turns" }).getByRole("listitem").first(),
  ).toBeVisible();
  await expect(page.getByRole("alert")).toHaveCount(0);

  const drawnFrom = page.getByRole("combobox", { name: "Drafted from" });
  await expect(drawnFrom.locator("option:checked")).toHaveText("Harbour Lights");
  await drawnFrom.selectOption({ label: "Salt Road" });
  await expect
    .poll(
      async () =>
        (
          await studio.invoke<{ source_book_id: string | null }>("get_project", {
            projectId: talk.id,
          })
        ).source_book_id,
    )
    .toBe(books["Salt Road"]);
  await expect(drawnFrom.locator("option:checked")).toHaveText("Salt Road");
});
