import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { card, expect, heading, openStudio, test } from "./fixtures";

// The Studio screen's names and pronunciations panel against the real back end: a
// spelling for this book only, a scan that sorts the book's names, and a confirmed name.

let folder: string;
test.beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "qlm-names-"));
});
test.afterEach(() => rmSync(folder, { recursive: true, force: true }));

const BOOK =
  "Chapter 1\nSiobhan walked down to the quay where Tadhg mended his nets.\n\n" +
  "Chapter 2\nLater Siobhan and Quillonax watched the boats come home.\n";

const namesPanel = (page: Page) =>
  page.locator(".qlm-panel").filter({ has: page.getByRole("heading", { name: "Names & pronunciations" }) });

interface Pronunciation {
  word: string;
  ipa_or_respell: string;
  source: string;
}

test("names: a spelling for this book, a scan and a confirmed name", async ({ page, studio }) => {
  const project = await studio.invoke<{ id: string }>("create_project", {
    title: "Harbour Names",
    author: "Ann Lee",
    projectType: "book",
    sourceBookId: null,
  });
  const path = join(folder, "names.txt");
  writeFileSync(path, BOOK);
  await studio.invoke("import_manuscript", { projectId: project.id, path });
  await studio.invoke("split_chapters", { projectId: project.id });

  await openStudio(page, studio);
  await card(page, "Harbour Names").click();
  await expect(heading(page)).toHaveText("Studio");
  const panel = namesPanel(page);

  // A spelling for this book only.
  await panel.getByRole("checkbox").uncheck();
  await panel.getByRole("textbox", { name: "Word" }).fill(" Quillonax ");
  await panel.getByRole("textbox", { name: "Respelling" }).fill("KWILL-oh-nax");
  await panel.getByRole("textbox", { name: "Respelling" }).press("Enter");
  const own = panel.getByRole("list", { name: "Pronunciations" }).getByRole("listitem");
  await expect(own).toHaveCount(1);
  await expect(own.first()).toHaveText(/^Quillonax → KWILL-oh-naxthis book$/);
  let stored = await studio.invoke<Pronunciation[]>("list_pronunciations", { projectId: project.id });
  expect(stored.map((p) => [p.word, p.ipa_or_respell, p.source])).toEqual([
    ["Quillonax", "KWILL-oh-nax", "project"],
  ]);

  // The scan sorts the book's names; the name database knows the Irish ones.
  await panel.getByRole("button", { name: "Scan names in this book" }).click();
  const known = panel.getByRole("list", { name: "Known names from the library" });
  await expect(known.getByText("Siobhan", { exact: true })).toBeVisible();
  await expect(known.getByText("Tadhg", { exact: true })).toBeVisible();

  // Confirm a known name for every book, by keyboard.
  await panel.getByRole("checkbox").check();
  const siobhan = known.getByRole("listitem").filter({ hasText: "Siobhan" });
  await expect(siobhan.getByRole("textbox")).toHaveValue("shi-VAWN");
  await siobhan.getByRole("button", { name: "Confirm" }).focus();
  await page.keyboard.press("Enter");
  await expect(own).toHaveCount(2);
  stored = await studio.invoke<Pronunciation[]>("list_pronunciations", { projectId: project.id });
  expect(stored.map((p) => [p.word, p.ipa_or_respell, p.source])).toEqual([
    ["Quillonax", "KWILL-oh-nax", "project"],
    ["Siobhan", "shi-VAWN", "studio"],
  ]);
  // The scan lists stay after a save.
  await expect(known).toBeVisible();
});

test("a respelling is saved for every book unless unticked, and the next book has it", async ({
  page,
  studio,
}) => {
  const project = await studio.invoke<{ id: string }>("create_project", {
    title: "Harbour Names",
    author: "Ann Lee",
    projectType: "book",
    sourceBookId: null,
  });
  const path = join(folder, "names.txt");
  writeFileSync(path, BOOK);
  await studio.invoke("import_manuscript", { projectId: project.id, path });
  await studio.invoke("split_chapters", { projectId: project.id });

  await openStudio(page, studio);
  await card(page, "Harbour Names").click();
  await expect(heading(page)).toHaveText("Studio");
  const panel = namesPanel(page);
  const everyBook = panel.getByRole("checkbox", { name: /^Save for every book on this computer/ });
  await expect(everyBook).toBeChecked();
  await panel.getByRole("textbox", { name: "Word" }).fill("Tadhg");
  await panel.getByRole("textbox", { name: "Respelling" }).fill("TYGE");
  await panel.getByRole("button", { name: "Add" }).click();
  const own = panel.getByRole("list", { name: "Pronunciations" }).getByRole("listitem");
  await expect(own).toHaveCount(1);
  await expect(own.first()).toHaveText(/^Tadhg → TYGEevery book$/);

  // The studio library holds it, and the Projects screen's library panel lists it.
  const library = await studio.invoke<{ lexicon: { word: string; ipa_or_respell: string }[] }>(
    "get_studio_library",
  );
  expect(library.lexicon.map((e) => [e.word, e.ipa_or_respell])).toEqual([["Tadhg", "TYGE"]]);
  const next = await studio.invoke<{ id: string }>("create_project", {
    title: "Second Book",
    author: "Ann Lee",
    projectType: "book",
    sourceBookId: null,
  });
  const reused = await studio.invoke<Pronunciation[]>("list_pronunciations", { projectId: next.id });
  expect(reused.map((p) => [p.word, p.ipa_or_respell, p.source])).toEqual([["Tadhg", "TYGE", "studio"]]);
});
