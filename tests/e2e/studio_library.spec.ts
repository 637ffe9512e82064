import type { Page } from "@playwright/test";
import { expect, openStudio, test } from "./fixtures";

// The Projects screen's studio library panel against the real back end: a name saved for
// every book is stored, survives a reload, and goes again with Remove, all by keyboard.

const libraryPanel = (page: Page) =>
  page
    .locator(".qlm-panel")
    .filter({ has: page.getByRole("heading", { name: "Saved for every book on this computer" }) });

const namesFigure = (page: Page) =>
  libraryPanel(page)
    .locator(".qlm-figure")
    .filter({ hasText: "NAMES" })
    .locator(".qlm-figure-value");

interface Library {
  lexicon: { id: string; word: string; ipa_or_respell: string }[];
}

test("the studio library panel saves a name and removes it", async ({ page, studio }) => {
  await openStudio(page, studio);
  const panel = libraryPanel(page);
  await expect(namesFigure(page)).toHaveText("0");

  const save = panel.getByRole("button", { name: "Save name for every book" });
  await expect(save).toBeDisabled();
  await panel.getByRole("textbox", { name: "Name" }).fill("  Siobhan ");
  await panel.getByRole("textbox", { name: "Spoken form" }).fill("   ");
  await expect(save).toBeDisabled();
  await panel.getByRole("textbox", { name: "Spoken form" }).fill("Shiv-awn");
  await expect(save).toBeEnabled();
  // Enter in the form saves, as the button does.
  await panel.getByRole("textbox", { name: "Spoken form" }).press("Enter");

  const row = panel.locator(".qlm-list-row").filter({ hasText: "Siobhan" });
  await expect(row).toHaveText(/^Siobhan → Shiv-awnRemove$/);
  await expect(namesFigure(page)).toHaveText("1");
  await expect(panel.getByRole("textbox", { name: "Name" })).toHaveValue("");
  await expect(panel.getByRole("textbox", { name: "Spoken form" })).toHaveValue("");
  const stored = await studio.invoke<Library>("get_studio_library");
  expect(stored.lexicon.map((e) => [e.word, e.ipa_or_respell])).toEqual([["Siobhan", "Shiv-awn"]]);

  // The same word in another case replaces the entry instead of adding one.
  await panel.getByRole("textbox", { name: "Name" }).fill("SIOBHAN");
  await panel.getByRole("textbox", { name: "Spoken form" }).fill("Shih-vawn");
  await save.click();
  await expect(panel.locator(".qlm-list-row").filter({ hasText: "SIOBHAN" })).toHaveText(
    /^SIOBHAN → Shih-vawnRemove$/,
  );
  await expect(namesFigure(page)).toHaveText("1");

  await page.reload();
  const kept = libraryPanel(page).locator(".qlm-list-row").filter({ hasText: "SIOBHAN" });
  await expect(kept).toBeVisible();

  // Remove by keyboard.
  await kept.getByRole("button", { name: "Remove" }).focus();
  await page.keyboard.press("Enter");
  await expect(kept).toHaveCount(0);
  await expect(namesFigure(page)).toHaveText("0");
  expect((await studio.invoke<Library>("get_studio_library")).lexicon).toEqual([]);
});
