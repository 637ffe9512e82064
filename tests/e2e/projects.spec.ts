import { expect, test, type Page } from "@playwright/test";

// The tests share one server and its data folder: each builds on the last.
test.describe.configure({ mode: "serial" });

const BOOK_TABS = "Projects Manuscript Voices Studio Conversation Audio Lab Compliance Royalties Export Feed";
const SHOW_TABS = "Projects Episodes Voices Studio Audio Lab Disclosure Co-host split Feed";

test.beforeEach(async ({ page }) => {
  // The start URL sets the access cookie and redirects to the page.
  await page.goto(process.env.QLM_START_URL!);
  await expect(page.locator(".qlm-header h1")).toHaveText("Projects");
});

const header = (page: Page) => page.locator(".qlm-header");
const railTabs = async (page: Page) =>
  (await page.locator(".qlm-nav .qlm-nav-label").allTextContents()).join(" ");
const card = (page: Page, title: string) =>
  page.locator(".qlm-card").filter({ has: page.locator(".qlm-card-title", { hasText: title }) });

async function createProject(page: Page, title: string, author: string, type: RegExp) {
  await header(page).getByRole("button", { name: "New project" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading")).toHaveText("What are you making?");
  await dialog.getByPlaceholder("Title").fill(title);
  await dialog.getByPlaceholder("Author").fill(author);
  await dialog.getByRole("radio", { name: type }).click();
  await dialog.getByRole("button", { name: "Continue" }).click();
  await expect(dialog).toBeHidden();
}

async function backToProjects(page: Page) {
  await page.locator(".qlm-nav").getByRole("button", { name: "Projects" }).click();
  await expect(page.locator(".qlm-header h1")).toHaveText("Projects");
}

test("an empty library says how to start", async ({ page }) => {
  await expect(
    page.getByText("No projects yet. Create a book, a podcast show, or a conversation about a book."),
  ).toBeVisible();
  await expect(page.getByText("0 in library")).toBeVisible();
  await expect(page.locator(".qlm-chip-title")).toHaveText("No project");
  expect(await railTabs(page)).toBe(BOOK_TABS);
});

test("creating a book and a show lands each where it is worked on", async ({ page }) => {
  await createProject(page, "The Salt Road", "Maren Holt", /Audiobook/);
  await expect(page.locator(".qlm-header h1")).toHaveText("Manuscript");
  await expect(page.locator(".qlm-chip-title")).toHaveText("The Salt Road");
  await expect(page.locator(".qlm-chip-line")).toHaveText("Maren Holt · — chapters");
  expect(await railTabs(page)).toBe(BOOK_TABS);

  await backToProjects(page);
  await createProject(page, "Night Shift", "", /Podcast show/);
  await expect(page.locator(".qlm-header h1")).toHaveText("Episodes");
  await expect(page.locator(".qlm-chip-line")).toHaveText("Unknown · podcast show");
  expect(await railTabs(page)).toBe(SHOW_TABS);

  await backToProjects(page);
  await expect(page.getByText("2 in library")).toBeVisible();
  await expect(card(page, "The Salt Road").locator(".qlm-card-sub")).toHaveText("Maren Holt · book");
  await expect(card(page, "Night Shift").locator(".qlm-card-sub")).toHaveText("Unknown · show");

  // Opening a card goes to the screen of its kind: a book to Studio.
  await card(page, "The Salt Road").click();
  await expect(page.locator(".qlm-header h1")).toHaveText("Studio");
  expect(await railTabs(page)).toBe(BOOK_TABS);
});

test("a reload reopens the last project", async ({ page }) => {
  await card(page, "Night Shift").click();
  await expect(page.locator(".qlm-header h1")).toHaveText("Episodes");
  await page.reload();
  await expect(page.locator(".qlm-chip-title")).toHaveText("Night Shift");
  await expect(page.locator(".qlm-header h1")).toHaveText("Projects");
  expect(await railTabs(page)).toBe(SHOW_TABS);
});

test("a back-end refusal shows verbatim in the banner until dismissed", async ({ page }) => {
  await card(page, "The Salt Road").click();
  await expect(page.locator(".qlm-header h1")).toHaveText("Studio");
  await page.locator(".qlm-nav").getByRole("button", { name: "Audio Lab" }).click();

  // A book without chapters cannot be mastered or sampled: whichever command
  // refuses first, its text must reach the banner unchanged.
  const refusal = page.waitForResponse(
    (r) => /\/invoke\/(master_project|create_retail_sample)$/.test(r.url()) && r.status() === 400,
  );
  await header(page).getByRole("button", { name: "Master all + sample" }).click();
  const text: string = await (await refusal).json();
  expect(text.length).toBeGreaterThan(0);
  const banner = page.getByRole("alert");
  await expect(banner).toBeVisible();
  expect(await banner.locator(".qlm-banner-text").textContent()).toBe(text);

  await banner.getByRole("button", { name: "dismiss" }).click();
  await expect(banner).toBeHidden();
});

test("settings are saved and kept across a reload", async ({ page }) => {
  const openSettings = async () => {
    await page.locator(".qlm-rail-foot").getByRole("button", { name: "Settings" }).click();
    await expect(page.locator(".qlm-header h1")).toHaveText("Settings");
    await page.getByRole("button", { name: "Show" }).click();
  };
  await openSettings();
  await page.getByLabel("Podcast disclosure line").fill("Read by a synthetic voice.");
  await page.getByLabel("Expand numerals and units before narration (ships with the app)").uncheck();
  await page.getByLabel("Channels").selectOption("stereo");
  const key = page.getByLabel("Cloud API key");
  await expect(key).toHaveAttribute("type", "password");
  await key.fill("hv-e2e-key");
  await page.getByRole("button", { name: "Save settings" }).click();
  await expect(page.locator(".qlm-task-row")).toContainText("Idle");
  await expect(page.getByRole("alert")).toHaveCount(0);

  await page.reload();
  await openSettings();
  await expect(page.getByLabel("Podcast disclosure line")).toHaveValue("Read by a synthetic voice.");
  await expect(page.getByLabel("Expand numerals and units before narration (ships with the app)")).not.toBeChecked();
  await expect(page.getByLabel("Channels")).toHaveValue("stereo");
  await expect(page.getByLabel("Cloud API key")).toHaveValue("hv-e2e-key");
});

test("deleting asks first: Cancel keeps the project, OK removes it", async ({ page }) => {
  const asked: string[] = [];
  let answer = false;
  page.on("dialog", (d) => {
    asked.push(`${d.type()}: ${d.message()}`);
    void (answer ? d.accept() : d.dismiss());
  });
  const remove = (title: string) =>
    card(page, title).getByRole("button", { name: "Delete", exact: true }).click();
  await expect(page.locator(".qlm-chip-title")).toHaveText("The Salt Road");

  await remove("Night Shift");
  await expect.poll(() => asked).toEqual([
    "confirm: Delete “Night Shift” and all of its audio? This cannot be undone.",
  ]);
  await expect(page.getByText("2 in library")).toBeVisible();
  await expect(card(page, "Night Shift")).toHaveCount(1);

  answer = true;
  await remove("Night Shift");
  await expect(card(page, "Night Shift")).toHaveCount(0);
  await expect(page.getByText("1 in library")).toBeVisible();
  // Deleting another project leaves the open one open.
  await expect(page.locator(".qlm-chip-title")).toHaveText("The Salt Road");

  // Deleting the open project closes it.
  await remove("The Salt Road");
  await expect(
    page.getByText("No projects yet. Create a book, a podcast show, or a conversation about a book."),
  ).toBeVisible();
  await expect(page.locator(".qlm-chip-title")).toHaveText("No project");
  expect(asked).toHaveLength(3);
});
