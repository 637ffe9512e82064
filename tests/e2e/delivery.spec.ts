import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import {
  card,
  createProject,
  expect,
  goToTab,
  heading,
  openStudio,
  test,
  type Studio,
} from "./fixtures";

// The screens that measure and deliver a book, in the browser against the real back end:
// the audio lab over a chapter really mastered, the royalty statement, the feed, and what
// belongs to the project on screen only.

const BOOK =
  "Chapter 1\nThe harbour was quiet before dawn. Gulls circled the empty quay.\n\n" +
  "Chapter 2\nBy noon the boats had all come home.\n";

let folder: string;
test.beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "qlm-delivery-"));
});
test.afterEach(() => rmSync(folder, { recursive: true, force: true }));

interface ChapterRow {
  id: string;
  chapter_number: number;
  audio_master_path: string | null;
}

// The page would otherwise hand folders to the desktop's file manager; record them instead.
async function catchOpenedFolders(
  page: Page,
): Promise<{ path: string; reveal: boolean }[]> {
  const opened: { path: string; reveal: boolean }[] = [];
  await page.route("**/invoke/open_export_folder", (route) => {
    opened.push(route.request().postDataJSON());
    return route.fulfill({
      status: 200,
      contentType: "application/json",
      body: "null",
    });
  });
  return opened;
}

function sql(studio: Studio, statement: string) {
  execFileSync("sqlite3", [join(studio.dataDir, "studio.db"), statement]);
}

/** A book made in the window and split into two chapters by its commands; answers its id. */
async function splitBook(
  page: Page,
  studio: Studio,
  title: string,
): Promise<string> {
  await createProject(page, title, "Ann Lee", /Audiobook/);
  const projects =
    await studio.invoke<{ id: string; title: string }[]>("list_projects");
  const id = projects.find((p) => p.title === title)!.id;
  const source = join(folder, `${id}.txt`);
  writeFileSync(source, BOOK);
  await studio.invoke("import_manuscript", { projectId: id, path: source });
  await studio.invoke("split_chapters", { projectId: id });
  return id;
}

const chaptersOf = (studio: Studio, projectId: string) =>
  studio.invoke<ChapterRow[]>("list_chapters", { projectId });

/** Chapter 1 narrated by flite and mastered by the program; answers the master's path. */
async function masterFirstChapter(
  studio: Studio,
  projectId: string,
): Promise<string> {
  const [first] = await chaptersOf(studio, projectId);
  const raw = join(folder, "chapter-01.wav");
  execFileSync("flite", [
    "-t",
    "The harbour was quiet before dawn. Gulls circled the empty quay.",
    "-o",
    raw,
  ]);
  sql(
    studio,
    `UPDATE chapters SET audio_raw_path='${raw}', state='generated' WHERE id='${first.id}'`,
  );
  const mastered = await studio.invoke<ChapterRow>("master_chapter", {
    chapterId: first.id,
  });
  expect(mastered.audio_master_path).toBeTruthy();
  return mastered.audio_master_path!;
}

test("a mastered chapter measured in the audio lab, spoiled and fixed there", async ({
  page,
  studio,
}) => {
  await openStudio(page, studio);
  const id = await splitBook(page, studio, "Harbour Lights");
  const master = await masterFirstChapter(studio, id);

  // Turned down well under the loudness floor behind the program's back.
  const quiet = join(folder, "quiet.mp3");
  execFileSync("ffmpeg", [
    "-v",
    "error",
    "-y",
    "-i",
    master,
    "-af",
    "volume=-14dB",
    "-c:a",
    "libmp3lame",
    "-b:a",
    "192k",
    "-ar",
    "44100",
    quiet,
  ]);
  writeFileSync(master, readFileSync(quiet));

  await page.reload();
  await goToTab(page, "Audio Lab");
  const rows = page
    .getByRole("list", { name: "Mastered files" })
    .getByRole("listitem")
    .filter({
      has: page.getByRole("button", { name: /^Fix: renormalize/ }),
    });
  await expect(rows).toHaveCount(1);
  const row = rows.first();
  const name = master.slice(master.lastIndexOf("/") + 1);
  await expect(row.locator("strong")).toHaveText(name);
  await expect(row.locator(".qlm-pill")).toHaveText("fail");
  await expect(row).toContainText(
    /RMS -\d+\.\d dB · Peak -\d+\.\d dB · 44100 Hz · 192 kbps · \d+\.\ds/,
  );
  await expect(row.locator(".qlm-issue-list li").first()).toContainText(/rms/i);

  // Fixed from the keyboard.
  await row.getByRole("button", { name: `Fix: renormalize ${name}` }).focus();
  await page.keyboard.press("Enter");
  await expect(row.locator(".qlm-pill")).toHaveText("pass", {
    timeout: 30_000,
  });
  await expect(page.locator(".qlm-banner")).toHaveCount(0);
});

test("royalty parties added and removed, with the statement computed from the finished hours", async ({
  page,
  studio,
}) => {
  const opened = await catchOpenedFolders(page);
  await openStudio(page, studio);
  const id = await splitBook(page, studio, "Tide Tables");
  // Half an hour and an hour and a half narrated: two finished hours.
  const [one, two] = await chaptersOf(studio, id);
  sql(studio, `UPDATE chapters SET duration_seconds=1800 WHERE id='${one.id}'`);
  sql(studio, `UPDATE chapters SET duration_seconds=5400 WHERE id='${two.id}'`);
  await page.reload();
  await goToTab(page, "Royalties");
  await expect(page.getByText("Total finished hours: 2.0000")).toBeVisible();

  await page.getByPlaceholder("Name").fill("Ida Holm");
  await page.getByLabel("Split %").fill("50");
  await page.getByLabel("PFH rate (USD per finished hour)").fill("120");
  await page.getByPlaceholder("Name").press("Enter");
  const parties = page.getByRole("list", { name: "Parties" });
  await expect(parties.getByRole("listitem")).toHaveCount(1);
  await expect(parties).toContainText("PFH · 50% · $120/hr");
  await expect(page.getByText("Ida Holm — $120.00")).toBeVisible();
  await expect(page.getByText("1.0000 hrs · PFH")).toBeVisible();

  // The form keeps its values; a royalty-share party has no hourly amount.
  await page.getByPlaceholder("Name").fill("Ann Lee");
  await page.getByRole("combobox", { name: "Contract" }).selectOption("RS");
  await page.getByRole("button", { name: "Add party" }).click();
  await expect(parties.getByRole("listitem")).toHaveCount(2);
  await expect(page.getByText("Ann Lee — $0.00")).toBeVisible();

  await parties.getByRole("button", { name: "Remove Ida Holm" }).click();
  await expect(page.locator(".qlm-banner")).toHaveCount(0);
  await expect(parties.getByRole("listitem")).toHaveCount(1);
  await expect(page.getByText(/^Ida Holm —/)).toHaveCount(0);

  await page.getByRole("button", { name: "Export CSV/TXT" }).click();
  await expect.poll(() => opened.length).toBe(1);
  expect(opened[0].reveal).toBe(false);
  const csv = readFileSync(join(opened[0].path, "statement.csv"), "utf8");
  expect(csv).toContain("Ann Lee");
  expect(csv).not.toContain("Ida Holm");
});

// statement.csv as Python's csv module reads it: one object per row, by the header's names.
function csvRows(path: string): Record<string, string>[] {
  const script =
    "import csv, json, sys\n" +
    "print(json.dumps(list(csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')))))";
  return JSON.parse(execFileSync("python3", ["-c", script, path], { encoding: "utf8" }));
}

test("the rate typed is the rate paid: 0, typed or emptied, pays nothing; splits over 100 % are warned of", async ({
  page,
  studio,
}) => {
  const opened = await catchOpenedFolders(page);
  await openStudio(page, studio);
  const id = await splitBook(page, studio, "Tide Tables");
  const [one, two] = await chaptersOf(studio, id);
  sql(studio, `UPDATE chapters SET duration_seconds=1800 WHERE id='${one.id}'`);
  sql(studio, `UPDATE chapters SET duration_seconds=5400 WHERE id='${two.id}'`);
  await page.reload();
  await goToTab(page, "Royalties");
  const rate = page.getByLabel("PFH rate (USD per finished hour)");
  const split = page.getByLabel("Split %");
  const name = page.getByPlaceholder("Name");
  await expect(rate).toHaveValue("250");

  await name.fill("Zero Rate");
  await split.fill("50");
  await rate.fill("0");
  await page.getByRole("button", { name: "Add party" }).click();
  await expect(page.getByText("Zero Rate — $0.00")).toBeVisible();

  // An emptied field shows 0, and 0 is what is saved.
  await name.fill("Emptied Rate");
  await rate.fill("");
  await expect(rate).toHaveValue("0");
  await page.getByRole("button", { name: "Add party" }).click();
  await expect(page.getByText("Emptied Rate — $0.00")).toBeVisible();
  const parties = page.getByRole("list", { name: "Parties" });
  await expect(parties).toContainText("PFH · 50% · $0/hr");

  await page.getByRole("button", { name: "Export CSV/TXT" }).click();
  await expect.poll(() => opened.length).toBe(1);
  const rows = csvRows(join(opened[0].path, "statement.csv"));
  const paid = rows.filter((r) => r.party_name !== "TOTAL");
  expect(paid.map((r) => [r.party_name, r.amount_usd, r.notes])).toEqual([
    ["Emptied Rate", "0.00", "PFH @ $0.00/finished-hour"],
    ["Zero Rate", "0.00", "PFH @ $0.00/finished-hour"],
  ]);
  expect(rows.find((r) => r.party_name === "TOTAL")?.amount_usd).toBe("0.00");

  // Royalty shares of 60 % and 50 %: the back end's warning is shown with the form.
  await name.fill("Share A");
  await page.getByRole("combobox", { name: "Contract" }).selectOption("RS");
  await split.fill("60");
  await page.getByRole("button", { name: "Add party" }).click();
  await expect(parties.getByRole("listitem")).toHaveCount(3);
  await expect(page.getByRole("status").filter({ hasText: /more than 100/ })).toHaveCount(0);
  await name.fill("Share B");
  await split.fill("50");
  await page.getByRole("button", { name: "Add party" }).click();
  await expect(page.getByRole("status").filter({ hasText: /more than 100/ })).toHaveText(
    "The royalty-share splits of this project add up to 110%, more than 100%.",
  );
  await parties.getByRole("button", { name: "Remove Share B" }).click();
  await expect(parties.getByRole("listitem")).toHaveCount(3);
  await expect(page.getByRole("status").filter({ hasText: /more than 100/ })).toHaveCount(0);
});

test("the feed screen keeps its field and button in the window with a long media address", async ({
  page,
  studio,
}, info) => {
  await openStudio(page, studio);
  await splitBook(page, studio, "Harbour Lights");
  const address = "https://media.example-podcast-hosting.com/shows/harbour-lights/season-01/episodes";
  expect(address).toHaveLength(81);
  const shots = process.env.QLM_SCREENSHOT_DIR ?? info.outputPath("screenshots");
  mkdirSync(shots, { recursive: true });
  for (const [width, height] of [
    [1280, 800],
    [800, 600],
  ]) {
    await page.setViewportSize({ width, height });
    await goToTab(page, "Feed");
    const field = page.getByPlaceholder("Media base URL for enclosure links");
    await field.fill(address);
    await expect(page.getByLabel("feed.xml sketch")).toContainText(address);
    const button = page.getByRole("button", { name: "Generate feed + files" });
    await button.scrollIntoViewIfNeeded();
    for (const part of [field, button, page.getByLabel("feed.xml sketch")]) {
      const box = await part.boundingBox();
      expect(box, `${width}x${height}`).not.toBeNull();
      expect(box!.x, `${width}x${height}`).toBeGreaterThanOrEqual(0);
      expect(box!.x + box!.width, `${width}x${height}`).toBeLessThanOrEqual(width);
    }
    // Nothing runs past the content to the right, so nothing needs a sideways scroll.
    const overflow = await page.evaluate(() => {
      const main = document.querySelector("main")!;
      return main.scrollWidth - main.clientWidth;
    });
    expect(overflow, `${width}x${height}`).toBeLessThanOrEqual(0);
    await field.focus();
    await page.keyboard.press("Tab");
    await expect(button).toBeFocused();
    await page.screenshot({ path: join(shots, `feed-${width}x${height}.png`) });
    await field.fill("");
  }
});

test("the feed written from the mastered chapters, its line and the export ticks kept to their project", async ({
  page,
  studio,
}) => {
  const opened = await catchOpenedFolders(page);
  await openStudio(page, studio);
  const id = await splitBook(page, studio, "Harbour Lights");
  await masterFirstChapter(studio, id);
  await page.reload();

  await goToTab(page, "Feed");
  await expect(
    page.getByText("2 audio files — only when you upload the folder yourself"),
  ).toBeVisible();
  await page
    .getByPlaceholder("Media base URL for enclosure links")
    .fill("https://cdn.example.com/harbour");
  await expect(page.getByLabel("feed.xml sketch")).toContainText(
    'url="https://cdn.example.com/harbour/….mp3"',
  );
  await page.getByRole("button", { name: "Generate feed + files" }).click();
  const wrote = page.getByText(/^Wrote \d+ media files? to/);
  await expect(wrote).toHaveText(/^Wrote 1 media file to \/.*$/);
  await expect.poll(() => opened.length).toBe(1);
  const feed = readFileSync(join(opened[0].path, "feed.xml"), "utf8");
  expect(feed).toContain("https://cdn.example.com/harbour/");

  // The export's ticks are given for this book.
  await goToTab(page, "Export");
  const acx = page.getByRole("checkbox", { name: /^I understand ACX/ });
  const partial = page.getByRole("checkbox", {
    name: /^Export a partial book — 1 of 2 chapters is not mastered/,
  });
  await acx.check();
  await partial.focus();
  await page.keyboard.press("Space");
  await expect(partial).toBeChecked();
  await expect(
    page.getByRole("main").getByRole("button", { name: "Export all packs" }),
  ).toBeEnabled();

  // Another book: nothing of the first one's feed or ticks shows there, nor when it comes back.
  await goToTab(page, "Projects");
  await createProject(page, "Second Book", "", /Audiobook/);
  await expect(heading(page)).toHaveText("Manuscript");
  await goToTab(page, "Export");
  await expect(
    page.getByRole("checkbox", { name: /^I understand ACX/ }),
  ).not.toBeChecked();
  await goToTab(page, "Feed");
  await expect(page.getByText(/^Wrote \d+ media file/)).toHaveCount(0);
  await goToTab(page, "Projects");
  await card(page, "Harbour Lights").click();
  // An opened book lands on the tab it is worked on; go on from there.
  await expect(heading(page)).toHaveText("Studio");
  await goToTab(page, "Export");
  await expect(acx).not.toBeChecked();
  await expect(partial).not.toBeChecked();
  await expect(
    page.getByRole("main").getByRole("button", { name: "Export all packs" }),
  ).toBeDisabled();
});
