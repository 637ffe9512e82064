import {
  BOOK_TABS,
  EMPTY_HINT,
  SHOW_TABS,
  card,
  createProject,
  expect,
  goToTab,
  header,
  heading,
  openNewProjectDialog,
  openStudio,
  railTabs,
  test,
} from "./fixtures";

// Each test runs its own program on a fresh data folder.

test("an empty library says how to start", async ({ page, studio }) => {
  await openStudio(page, studio);
  await expect(page.getByText(EMPTY_HINT)).toBeVisible();
  await expect(page.getByText("0 in library")).toBeVisible();
  await expect(page.locator(".qlm-chip-title")).toHaveText("No project");
  await expect(page.locator(".qlm-chip-line")).toHaveText("Select or create a project");
  expect(await railTabs(page)).toBe(BOOK_TABS);
});

test("creating a book and a show lands each where it is worked on", async ({ page, studio }) => {
  await openStudio(page, studio);
  await createProject(page, "The Salt Road", "Maren Holt", /Audiobook/);
  await expect(heading(page)).toHaveText("Manuscript");
  await expect(page.locator(".qlm-chip-title")).toHaveText("The Salt Road");
  await expect(page.locator(".qlm-chip-line")).toHaveText("Maren Holt · — chapters");
  expect(await railTabs(page)).toBe(BOOK_TABS);

  await goToTab(page, "Projects");
  await createProject(page, "Night Shift", "", /Podcast show/);
  await expect(heading(page)).toHaveText("Episodes");
  await expect(page.locator(".qlm-chip-line")).toHaveText("Unknown · podcast show");
  expect(await railTabs(page)).toBe(SHOW_TABS);

  await goToTab(page, "Projects");
  await expect(page.getByText("2 in library")).toBeVisible();
  await expect(card(page, "The Salt Road").locator(".qlm-card-sub")).toHaveText("Maren Holt · book");
  await expect(card(page, "Night Shift").locator(".qlm-card-sub")).toHaveText("Unknown · show");

  // Opening a card goes to the screen of its kind: a book to Studio, a show to Episodes.
  await card(page, "The Salt Road").click();
  await expect(heading(page)).toHaveText("Studio");
  expect(await railTabs(page)).toBe(BOOK_TABS);
  await goToTab(page, "Projects");
  await card(page, "Night Shift").click();
  await expect(heading(page)).toHaveText("Episodes");

  // What the page showed is what the back end stored.
  const stored = await studio.invoke<{ title: string; author: string; project_type: string }[]>("list_projects");
  expect(stored.map((p) => [p.title, p.author, p.project_type]).sort()).toEqual([
    ["Night Shift", "", "show"],
    ["The Salt Road", "Maren Holt", "book"],
  ]);
});

test("an action shows its busy label until it ends", async ({ page, studio }) => {
  await openStudio(page, studio);
  // Hold the create request in the browser until the label has been seen.
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  await page.route("**/invoke/create_project", async (route) => {
    await held;
    await route.continue();
  });

  const dialog = await openNewProjectDialog(page);
  await dialog.getByPlaceholder("Title").fill("Slow Book");
  const cont = dialog.getByRole("button", { name: "Continue" });
  await cont.click();
  await expect(header(page).getByRole("status")).toHaveText("Creating project…");
  await expect(page.locator(".qlm-task-row")).toHaveText("Creating project…");
  await expect(cont).toBeDisabled();

  release();
  await expect(dialog).toBeHidden();
  await expect(header(page).getByRole("status")).toHaveCount(0);
  await expect(page.locator(".qlm-task-row")).toHaveText("Idle100%");
  await expect(page.locator(".qlm-chip-title")).toHaveText("Slow Book");
});

test("deleting asks first: Cancel keeps the project, OK removes it", async ({ page, studio }) => {
  await studio.invoke("create_project", { title: "The Salt Road", author: "Maren Holt", projectType: "book", sourceBookId: null });
  await studio.invoke("create_project", { title: "Night Shift", author: "", projectType: "show", sourceBookId: null });
  await openStudio(page, studio);

  const asked: string[] = [];
  let answer = false;
  page.on("dialog", (d) => {
    asked.push(`${d.type()}: ${d.message()}`);
    void (answer ? d.accept() : d.dismiss());
  });
  const remove = (title: string) =>
    card(page, title).getByRole("button", { name: `Delete ${title}`, exact: true }).click();

  // Open one book so that deleting it can be seen to close it.
  await card(page, "The Salt Road").click();
  await expect(heading(page)).toHaveText("Studio");
  await goToTab(page, "Projects");

  // Delete must not open the card it sits on.
  await remove("Night Shift");
  await expect.poll(() => asked).toEqual([
    "confirm: Delete “Night Shift” and all of its audio? This cannot be undone.",
  ]);
  await expect(heading(page)).toHaveText("Projects");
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
  await expect(page.getByText(EMPTY_HINT)).toBeVisible();
  await expect(page.locator(".qlm-chip-title")).toHaveText("No project");
  expect(asked).toHaveLength(3);
  expect(await studio.invoke("list_projects")).toEqual([]);
});

test("a back-end refusal shows verbatim in the banner until dismissed", async ({ page, studio }) => {
  await studio.invoke("create_project", { title: "Empty Book", author: "", projectType: "book", sourceBookId: null });
  await openStudio(page, studio);
  await card(page, "Empty Book").click();
  await expect(heading(page)).toHaveText("Studio");
  await goToTab(page, "Audio Lab");

  // A book without chapters cannot be mastered and sampled: whichever command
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
  await expect(page.locator(".qlm-task-row")).toHaveText("Idle100%");

  await banner.getByRole("button", { name: "dismiss" }).click();
  await expect(banner).toBeHidden();
});

test("a reload reopens the last project", async ({ page, studio }) => {
  await openStudio(page, studio);
  await createProject(page, "Night Shift", "Ines Paz", /Podcast show/);
  await expect(heading(page)).toHaveText("Episodes");

  await page.reload();
  await expect(page.locator(".qlm-chip-title")).toHaveText("Night Shift");
  await expect(page.locator(".qlm-chip-line")).toHaveText("Ines Paz · podcast show");
  await expect(heading(page)).toHaveText("Projects");
  expect(await railTabs(page)).toBe(SHOW_TABS);
});
