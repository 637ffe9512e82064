import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Route } from "@playwright/test";
import {
  card,
  createProject,
  expect,
  goToTab,
  header,
  heading,
  openStudio,
  test,
} from "./fixtures";

// The Manuscript screen in the browser against the real back end: importing, splitting,
// merging, cutting a chapter in two, editing, and a file dropped on the window.

const ACCENTED =
  "Élodie traversa la place déserte où l’été s’attardait encore. « Déjà ? » murmura-t-elle, " +
  "et les façades dorées répondirent par un silence épais. Ça et là, des cafés fermés gardaient " +
  "leurs chaises empilées — souvenirs d’un été bruyant. Œuvre après œuvre, le musée s’éveillait.";

const BOOK =
  "Chapter 1\nThe harbour was quiet before dawn.\n\nGulls circled the empty quay.\n\n" +
  "Chapter 2\nBy noon the boats had all come home.\n\n" +
  `Chapter 3\n${ACCENTED}\n`;

let folder: string;
test.beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "qlm-manuscript-"));
});
test.afterEach(() => rmSync(folder, { recursive: true, force: true }));

function sourceFile(name: string, text: string): string {
  const path = join(folder, name);
  writeFileSync(path, text);
  return path;
}

const rows = (page: Page) => page.locator(".qlm-chapter-list > li");
const titleField = (page: Page, n: number) =>
  page.getByRole("textbox", { name: `Chapter ${n} title` });
const textField = (page: Page, n: number) =>
  page.getByRole("textbox", { name: `Chapter ${n} text` });

async function importByPath(page: Page, path: string) {
  await page.getByRole("button", { name: "Import file" }).click();
  // The path prompt is titled by what it asks for; its path box names it.
  const prompt = page
    .getByRole("dialog")
    .filter({ has: page.getByRole("textbox", { name: /^Path of the / }) });
  await prompt.getByRole("textbox").fill(path);
  await prompt.getByRole("button", { name: "Choose" }).click();
}

async function titles(page: Page) {
  const out: string[] = [];
  for (const field of await page.locator(".qlm-chapter-title").all())
    out.push(await field.inputValue());
  return out;
}

test("a text file imported, split, merged, cut at its midpoint and renamed", async ({
  page,
  studio,
}, info) => {
  await openStudio(page, studio);
  await createProject(page, "Harbour Lights", "Ann Lee", /Audiobook/);
  await expect(heading(page)).toHaveText("Manuscript");
  await expect(page.getByText(/^Start with Import file/)).toBeVisible();

  // The first import of a book without chapters splits it at once.
  const chosen = sourceFile("harbour.txt", BOOK);
  await importByPath(page, chosen);
  await expect(rows(page)).toHaveCount(3);
  expect(await titles(page)).toEqual(["Chapter 1", "Chapter 2", "Chapter 3"]);
  // The source is the file chosen, and the split says how it found the chapters.
  await expect(page.getByText(`Source: ${chosen} (txt)`)).toBeVisible();
  await expect(page.locator(".qlm-manuscript").getByRole("status")).toHaveText(
    /^Split into 3 chapters — found by .+\.$/,
  );

  // Split again: it replaces the chapters, so it asks first; a refusal changes nothing.
  const questions: string[] = [];
  let answer = false;
  page.on("dialog", (d) => {
    questions.push(d.message());
    void (answer ? d.accept() : d.dismiss());
  });
  await titleField(page, 1).fill("Dawn");
  await titleField(page, 1).press("Tab");
  await page.getByRole("button", { name: "Split", exact: true }).click();
  await expect.poll(() => questions.length).toBe(1);
  expect(questions[0]).toMatch(/replaces its 3 chapters/);
  await expect(titleField(page, 1)).toHaveValue("Dawn");
  answer = true;
  await page.getByRole("button", { name: "Split", exact: true }).click();
  await expect(titleField(page, 1)).toHaveValue("Chapter 1");
  await expect(rows(page)).toHaveCount(3);

  // Merge the first two, ticked by keyboard.
  const merge = page.getByRole("button", { name: "Merge selected" });
  await expect(merge).toBeDisabled();
  await page.getByRole("checkbox", { name: "Select Chapter 1" }).focus();
  await page.keyboard.press("Space");
  await expect(merge).toBeDisabled();
  await page.getByRole("checkbox", { name: "Select Chapter 2" }).check();
  await expect(merge).toBeEnabled();
  await merge.click();
  await expect(rows(page)).toHaveCount(2);
  await expect(textField(page, 1)).toHaveValue(
    /quiet before dawn[\s\S]*boats had all come home/,
  );
  // The chapter merged away is no longer selected: one tick, and nothing to merge.
  await expect(page.getByRole("checkbox", { checked: true })).toHaveCount(1);
  await expect(page.getByRole("checkbox", { name: "Select Chapter 1" })).toBeChecked();
  await expect(merge).toBeDisabled();
  await page.getByRole("checkbox", { name: "Select Chapter 1" }).uncheck();

  // Cut the accented chapter in the middle: the two halves are the whole text, no
  // character broken.
  const before = await textField(page, 2).inputValue();
  await rows(page)
    .nth(1)
    .getByRole("button", { name: "Split at midpoint" })
    .click();
  await expect(rows(page)).toHaveCount(3);
  const first = await textField(page, 2).inputValue();
  const second = await textField(page, 3).inputValue();
  expect(first.length).toBeGreaterThan(0);
  expect(second.length).toBeGreaterThan(0);
  expect(`${first}${second}`.replace(/\s/g, "")).toBe(
    before.replace(/\s/g, ""),
  );
  expect(`${first}${second}`).not.toContain("\uFFFD");
  expect(
    Math.abs(
      new TextEncoder().encode(first).length -
        new TextEncoder().encode(before).length / 2,
    ),
  ).toBeLessThan(8);
  expect(await titles(page)).toEqual([
    "Chapter 1",
    "Chapter 3",
    "Chapter 3 (cont.)",
  ]);

  // A rename is saved when the field is left, and survives a reload.
  await titleField(page, 3).fill("Élodie, suite");
  await titleField(page, 3).press("Tab");
  await expect(textField(page, 3)).toBeFocused();
  await expect
    .poll(
      async () =>
        (
          (await studio.invoke("list_chapters", {
            projectId: await projectId(page, studio),
          })) as { title: string }[]
        )[2].title,
    )
    .toBe("Élodie, suite");
  await page.reload();
  await expect(page.locator(".qlm-chip-title")).toHaveText("Harbour Lights");
  await goToTab(page, "Manuscript");
  await expect(titleField(page, 3)).toHaveValue("Élodie, suite");

  const shots =
    process.env.QLM_SCREENSHOT_DIR ?? info.outputPath("screenshots");
  mkdirSync(shots, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(shots, "manuscript.png") });
});

async function projectId(
  page: Page,
  studio: {
    invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown>;
  },
) {
  const projects = (await studio.invoke("list_projects")) as {
    id: string;
    title: string;
  }[];
  return projects.find((p) => p.title === "Harbour Lights")!.id;
}

test("a Markdown file dropped on the window is imported and split", async ({
  page,
  studio,
}) => {
  // The shell reports a drop as the "file-drop" event with the paths; here the event
  // stream is answered with that event once the test lets it through.
  const path = sourceFile(
    "notes.md",
    "# The Storm\n\nRain fell on the roofs all night.\n\n# The Calm\n\nThe wind dropped before dawn came.\n",
  );
  let release: () => void = () => {};
  const dropped = new Promise<void>((resolve) => (release = resolve));
  await page.route("**/events", async (route: Route) => {
    await dropped;
    await route.fulfill({
      status: 200,
      headers: {
        "Content-Type": "text/event-stream",
        "Cache-Control": "no-cache",
      },
      body: `retry: 3600000\nevent: file-drop\ndata: ${JSON.stringify({ paths: ["/tmp/cover.png", path] })}\n\n`,
    });
  });
  await openStudio(page, studio);
  await createProject(page, "Weather Notes", "", /Audiobook/);
  await expect(heading(page)).toHaveText("Manuscript");
  release();
  await expect(page.locator(".qlm-chapter-list > li")).toHaveCount(2);
  expect(await titles(page)).toEqual(["The Storm", "The Calm"]);
  await expect(page.getByText(`Source: ${path} (md)`)).toBeVisible();
});

test("a second import into a book with chapters keeps them and says Split will use it", async ({
  page,
  studio,
}) => {
  await openStudio(page, studio);
  await createProject(page, "Harbour Lights", "Ann Lee", /Audiobook/);
  await importByPath(page, sourceFile("harbour.txt", BOOK));
  await expect(rows(page)).toHaveCount(3);

  const revised = sourceFile(
    "harbour-revised.md",
    "# Morning\n\nThe tide came in early.\n\n# Evening\n\nThe lamps were lit one by one.\n",
  );
  await importByPath(page, revised);
  await expect(page.locator(".qlm-manuscript").getByRole("status")).toHaveText(
    "New text imported — press Split to use it.",
  );
  await expect(page.getByText(`Source: ${revised} (md)`)).toBeVisible();
  expect(await titles(page)).toEqual(["Chapter 1", "Chapter 2", "Chapter 3"]);

  page.on("dialog", (d) => void d.accept());
  await page.getByRole("button", { name: "Split", exact: true }).click();
  await expect(rows(page)).toHaveCount(2);
  expect(await titles(page)).toEqual(["Morning", "Evening"]);
  await expect(page.locator(".qlm-manuscript").getByRole("status")).toHaveText(
    /^Split into 2 chapters — found by .+\.$/,
  );
});

test("an edit still being typed is kept when the page goes, and a renamed chapter is announced by its new name", async ({
  page,
  studio,
}) => {
  await openStudio(page, studio);
  await createProject(page, "Harbour Lights", "Ann Lee", /Audiobook/);
  await importByPath(page, sourceFile("harbour.txt", BOOK));
  await expect(rows(page)).toHaveCount(3);
  const id = await projectId(page, studio);
  const stored = async () =>
    (await studio.invoke("list_chapters", { projectId: id })) as {
      title: string;
      spoken_header: string;
      text_content: string;
    }[];

  // Renamed and left: the spoken header made from the old title follows the new one.
  expect((await stored())[0].spoken_header).toBe("Chapter 1");
  await titleField(page, 1).fill("The Harbour at Dawn");
  await titleField(page, 1).press("Tab");
  await expect.poll(async () => (await stored())[0].spoken_header).toBe("The Harbour at Dawn");
  await goToTab(page, "Studio");
  // The chapter's line under its title starts with what the narration announces.
  await expect(page.getByText(/^The Harbour at Dawn · /)).toBeVisible();
  await goToTab(page, "Manuscript");

  // Typed into and never left: the reload writes it on the way out.
  await textField(page, 2).fill("By noon the boats had all come home, and the gulls with them.");
  await expect(textField(page, 2)).toBeFocused();
  await page.reload();
  await expect(page.locator(".qlm-chip-title")).toHaveText("Harbour Lights");
  await goToTab(page, "Manuscript");
  await expect(textField(page, 2)).toHaveValue(
    "By noon the boats had all come home, and the gulls with them.",
  );
  expect((await stored())[1].text_content).toBe(
    "By noon the boats had all come home, and the gulls with them.",
  );
});

test("a book being opened shows its chapters loading, and a tab chosen meanwhile is kept", async ({
  page,
  studio,
}) => {
  await openStudio(page, studio);
  await createProject(page, "Harbour Lights", "Ann Lee", /Audiobook/);
  await importByPath(page, sourceFile("harbour.txt", BOOK));
  await expect(rows(page)).toHaveCount(3);
  await goToTab(page, "Projects");
  await createProject(page, "Second Book", "", /Audiobook/);
  await expect(heading(page)).toHaveText("Manuscript");

  // The chapters' answer is held back until the test has looked.
  let release: () => void = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route("**/invoke/list_chapters", async (route: Route) => {
    await held;
    await route.continue();
  });
  await goToTab(page, "Projects");
  await card(page, "Harbour Lights").click();
  await expect(page.locator(".qlm-chip-title")).toHaveText("Harbour Lights");
  await goToTab(page, "Manuscript");
  const manuscript = page.locator(".qlm-manuscript");
  await expect(manuscript.getByRole("status")).toHaveText(/^Opening this book/);
  await expect(page.getByText(/Press Split to divide it/)).toHaveCount(0);
  await expect(page.getByRole("button", { name: "Split", exact: true })).toBeDisabled();
  await expect(page.getByRole("button", { name: "Import file" })).toBeDisabled();

  // The user moves on while it opens: the open ends where they went, not on Studio.
  await goToTab(page, "Voices");
  release();
  await expect(header(page).getByRole("status")).toHaveCount(0);
  await expect(heading(page)).toHaveText("Voices");
  await goToTab(page, "Manuscript");
  await expect(rows(page)).toHaveCount(3);
  await expect(page.getByRole("button", { name: "Split", exact: true })).toBeEnabled();
});
