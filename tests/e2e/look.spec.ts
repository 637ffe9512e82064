import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { card, expect, goToTab, openNewProjectDialog, openStudio, test } from "./fixtures";

// The frame's fixed sizes, the bundled faces, and nothing fetched from outside the
// program. Screenshots at 1280 x 860 go to QLM_SCREENSHOT_DIR (the build folder under
// CTest) for a person to judge; nothing here compares pixels.

const heightOf = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => el.getBoundingClientRect().height);
const widthOf = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => el.getBoundingClientRect().width);

test("the frame, the faces and the screens as drawn", async ({ page, studio }, info) => {
  const shots = process.env.QLM_SCREENSHOT_DIR ?? info.outputPath("screenshots");
  mkdirSync(shots, { recursive: true });
  const outside: string[] = [];
  page.on("request", (r) => {
    if (!r.url().startsWith(`${new URL(studio.url).origin}/`) && !r.url().startsWith("data:")) outside.push(r.url());
  });

  for (const [title, author, projectType] of [
    ["The Salt Road", "Maren Holt", "book"],
    ["Night Shift", "", "show"],
    ["Reading The Salt Road", "Ines Paz", "conversation"],
    ["A Winter Almanac with a Title Long Enough to Be Cut Short", "Oskar Lind", "book"],
  ]) {
    await studio.invoke("create_project", { title, author, projectType, sourceBookId: null });
  }
  await openStudio(page, studio);
  await expect(card(page, "Night Shift")).toBeVisible();
  await page.evaluate(() => document.fonts.ready);

  expect(await widthOf(page, ".qlm-rail")).toBe(252);
  expect(await heightOf(page, ".qlm-header")).toBe(66);
  expect(await heightOf(page, ".qlm-brand")).toBe(66);
  expect(await heightOf(page, ".qlm-transport")).toBe(58);
  expect(await heightOf(page, ".qlm-nav-item.is-active")).toBe(38);
  // The window never scrolls as a whole; only the content area does.
  expect(await page.evaluate(() => document.scrollingElement!.scrollHeight)).toBe(860);

  const loaded = await page.evaluate(() =>
    [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replaceAll('"', "")} ${f.weight}`),
  );
  for (const face of ["Familjen Grotesk 700", "Schibsted Grotesk 400", "Schibsted Grotesk 600", "JetBrains Mono 400"]) {
    expect(loaded).toContain(face);
  }
  await page.screenshot({ path: join(shots, "projects.png") });

  await openNewProjectDialog(page);
  await page.screenshot({ path: join(shots, "new-project.png") });
  await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();

  await goToTab(page, "Settings");
  await expect(page.getByLabel("Channels")).toBeVisible();
  await page.screenshot({ path: join(shots, "settings.png") });
  await page.getByRole("button", { name: "Show", exact: true }).click();
  await expect(page.getByLabel("Cloud API key")).toBeVisible();
  await page.locator(".qlm-content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.screenshot({ path: join(shots, "settings-details.png") });

  // A narrow window narrows the rail.
  await page.setViewportSize({ width: 1100, height: 860 });
  expect(await widthOf(page, ".qlm-rail")).toBe(220);

  expect(outside).toEqual([]);
});

test("the working screens at 1024 and 1280 wide, with nothing running past the content", async ({
  page,
  studio,
}, info) => {
  const shots = process.env.QLM_SCREENSHOT_DIR ?? info.outputPath("screenshots");
  mkdirSync(shots, { recursive: true });
  const book = await studio.invoke<{ id: string }>("create_project", {
    title: "The Salt Road",
    author: "Maren Holt",
    projectType: "book",
    sourceBookId: null,
  });
  const source = join(shots, "salt-road.txt");
  writeFileSync(
    source,
    "Chapter 1\nThe road ran along the salt flats.\n\nChapter 2\nBy dusk the carts had stopped.\n\n" +
      "Chapter 3\nMorning came white and cold.\n",
  );
  await studio.invoke("import_manuscript", { projectId: book.id, path: source });
  await studio.invoke("split_chapters", { projectId: book.id });
  const show = await studio.invoke<{ id: string }>("create_project", {
    title: "Night Shift",
    author: "",
    projectType: "show",
    sourceBookId: null,
  });
  const episode = await studio.invoke<Record<string, unknown>>("create_episode", { projectId: show.id, title: "Keepers" });
  await studio.invoke("update_episode", {
    episode: {
      ...episode,
      script_json: JSON.stringify({ segments: [{ title: "Cold open", text: "The lamp is lit." }] }),
    },
  });

  const overflow = () =>
    page.locator(".qlm-content").evaluate((el) => el.scrollWidth - el.clientWidth);
  for (const width of [1024, 1280]) {
    await page.setViewportSize({ width, height: 860 });
    await openStudio(page, studio);
    await card(page, "The Salt Road").click();
    await expect(page.locator(".qlm-header h1")).toHaveText("Studio");
    for (const [tab, name] of [
      ["Studio", "studio-book"],
      ["Voices", "voices"],
      ["Royalties", "royalties"],
    ]) {
      await goToTab(page, tab);
      await page.evaluate(() => document.fonts.ready);
      expect(await overflow(), `${name} at ${width}`).toBeLessThanOrEqual(0);
      await page.screenshot({ path: join(shots, `${name}-${width}.png`) });
    }
    await goToTab(page, "Projects");
    await card(page, "Night Shift").click();
    await expect(page.locator(".qlm-header h1")).toHaveText("Episodes");
    for (const [tab, name] of [
      ["Episodes", "episodes"],
      ["Studio", "studio-show"],
      ["Audio Lab", "audio-lab-show"],
    ]) {
      await goToTab(page, tab);
      expect(await overflow(), `${name} at ${width}`).toBeLessThanOrEqual(0);
      await page.screenshot({ path: join(shots, `${name}-${width}.png`) });
    }
  }
});
