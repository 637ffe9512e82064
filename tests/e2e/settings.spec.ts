import type { Page } from "@playwright/test";
import { expect, goToTab, openStudio, test, type Studio } from "./fixtures";

const NUMERALS = "Expand numerals and units before narration (ships with the app)";

async function openSettings(page: Page) {
  await goToTab(page, "Settings");
  await page.getByRole("button", { name: "Show", exact: true }).click();
}

async function editAndSave(page: Page, studio: Studio) {
  await openStudio(page, studio);
  await openSettings(page);
  await page.getByLabel("Podcast disclosure line").fill("Read by a synthetic voice.");
  await page.getByLabel(NUMERALS).uncheck();
  await page.getByLabel("Channels").selectOption("stereo");
  const key = page.getByLabel("Cloud API key");
  await expect(key).toHaveAttribute("type", "password");
  await key.fill("hv-e2e-key");
  await page.getByRole("button", { name: "Save settings" }).click();
  await expect(page.locator(".qlm-task-row")).toHaveText("Idle100%");
  await expect(page.getByRole("alert")).toHaveCount(0);
}

async function expectKept(page: Page) {
  await openSettings(page);
  await expect(page.getByLabel("Podcast disclosure line")).toHaveValue("Read by a synthetic voice.");
  await expect(page.getByLabel(NUMERALS)).not.toBeChecked();
  await expect(page.getByLabel("Channels")).toHaveValue("stereo");
  await expect(page.getByLabel("Cloud API key")).toHaveValue("hv-e2e-key");
}

test("settings are saved and kept across a reload", async ({ page, studio }) => {
  await editAndSave(page, studio);
  await page.reload();
  await expectKept(page);
});

test.describe("with the system keyring", () => {
  test.use({ keyring: true });
  // A restart needs a key store that outlives the program.
  const why = "needs an unlocked Secret Service: run the suite inside scripts/with-keyring";
  if (!process.env.QLM_KEYRING_READY) console.log(`Skipping the key-after-restart case: it ${why}.`);
  test.skip(!process.env.QLM_KEYRING_READY, why);

  test("settings and the API key are back after the program restarts", async ({ page, studio }) => {
    await editAndSave(page, studio);
    await studio.restart();
    await openStudio(page, studio);
    await expectKept(page);
  });
});
