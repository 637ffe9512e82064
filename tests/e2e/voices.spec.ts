import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Request } from "@playwright/test";
import {
  card,
  createProject,
  expect,
  goToTab,
  heading,
  openStudio,
  ownEnginePort,
  selectsCutShort,
  test,
} from "./fixtures";

// A voice of one's own from an audio file, and the book read aloud by Listen now, in the
// browser against the real back end (its stock voice engine, or the system voice).

let folder: string;
test.beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "qlm-voices-"));
});
test.afterEach(() => rmSync(folder, { recursive: true, force: true }));

/** About 13 s of speech made with flite: a take the check calls usable. */
function speechFile(): string {
  const path = join(folder, "my reading.wav");
  execFileSync("flite", [
    "-voice",
    "rms",
    "-t",
    "The quick brown fox jumps over the lazy dog while five wizards vex a jaded queen. " +
      "Chapter one begins on a grey morning in November, when the harbour was still.",
    "-o",
    path,
  ]);
  return path;
}

async function choosePath(page: Page, path: string) {
  const prompt = page
    .getByRole("dialog")
    .filter({ has: page.getByRole("textbox", { name: /^Path of the / }) });
  await prompt.getByRole("textbox").fill(path);
  await prompt.getByRole("button", { name: "Choose" }).click();
}

test("an audio file becomes a voice of one's own; an engine that cannot clone keeps the narrator", async ({
  page,
  studio,
}) => {
  const book = await studio.invoke<{ id: string }>("create_project", {
    title: "Harbour Lights",
    author: "Ann Lee",
    projectType: "book",
    sourceBookId: null,
  });
  const stock = (
    await studio.invoke<{ id: string; name: string; is_stock: boolean }[]>(
      "list_voices",
    )
  ).find((v) => v.is_stock)!;
  await studio.invoke("set_cast_assignment", {
    projectId: book.id,
    speaker: "Narrator",
    voiceId: stock.id,
    saveToStudio: false,
  });
  await openStudio(page, studio);
  await card(page, "Harbour Lights").click();
  await expect(heading(page)).toHaveText("Studio");
  await goToTab(page, "Voices");

  await page.getByRole("button", { name: "Use an audio file" }).click();
  await choosePath(page, speechFile());
  const take = page.getByTestId("take-card");
  await expect(take).toBeVisible({ timeout: 30_000 });
  await expect(take).toContainText("Good");
  await expect(take).toContainText(/\d+s recorded · \d+s of speech/);
  await expect(take.locator("audio")).toHaveAttribute(
    "src",
    /^\/asset\/.*import-.*\.wav$/,
  );

  // The stock engine cannot clone: nothing is offered as a clone, the voice can be saved,
  // and the book is told why it keeps its narrator.
  await expect(
    page.getByRole("button", { name: "Build my voice" }),
  ).toHaveCount(0);
  await expect(
    page.getByText(/so the book keeps its narrator for now/),
  ).toBeVisible();
  await expect(
    page.getByRole("button", { name: "Save and use for this book" }),
  ).toHaveCount(0);
  const save = page.getByRole("button", { name: "Save to my voices" });
  await expect(save).toBeDisabled();
  await page.getByRole("textbox", { name: "Voice name" }).fill("Ann reading");
  await page.getByRole("checkbox", { name: /This is my voice/ }).check();
  await save.click();
  await expect(take).toHaveCount(0);

  await expect(page.getByText("Permission recorded")).toBeVisible();
  await expect(page.getByText(/^Narrated by/)).toHaveText(
    `Narrated by ${stock.name}.`,
  );
  const voices =
    await studio.invoke<
      { id: string; name: string; sample_path: string | null }[]
    >("list_voices");
  const mine = voices.find((v) => v.name === "Ann reading");
  expect(mine?.sample_path).toMatch(/voices\/.*\.wav$/);
  const project = (await studio.invoke<{ id: string }[]>("list_projects"))[0];
  const cast = await studio.invoke<{ speaker: string; voice_id: string }[]>(
    "list_cast",
    {
      projectId: project.id,
    },
  );
  expect(
    cast.find((r) => r.speaker.toLowerCase() === "narrator")?.voice_id,
  ).not.toBe(mine?.id);
});

test("Listen now plays, moves on by itself and keeps two paragraphs ready", async ({
  page,
  studio,
}) => {
  await ownEnginePort(studio);
  const asked: string[] = [];
  page.on("request", (r: Request) => {
    if (r.url().endsWith("/invoke/speak_paragraph"))
      asked.push(JSON.parse(r.postData() ?? "{}").text);
  });
  await openStudio(page, studio);
  await createProject(page, "Short Book", "Ann Lee", /Audiobook/);
  const book = join(folder, "short.txt");
  writeFileSync(
    book,
    "Chapter 1\nThe harbour was quiet before dawn and the gulls were still asleep.\n\n" +
      "A fisherman walked slowly along the empty quay with his nets.\n\n" +
      "The lighthouse keeper watched him from the top of the tower.\n\n" +
      "Chapter 2\nBy noon the boats had all come home with their catch.\n",
  );
  await page.getByRole("button", { name: "Import file" }).click();
  await choosePath(page, book);
  await expect(heading(page)).toHaveText("Manuscript");

  const player = page.locator(".qlm-listen");
  await expect(player.getByRole("heading", { name: "Listen now" })).toBeVisible(
    { timeout: 30_000 },
  );
  await expect(player).toContainText("about 1 min in all");
  // Two sections: each title stands before its first paragraph.
  await expect(player.locator(".qlm-listen-section")).toHaveCount(2);
  const texts = await player.locator(".qlm-listen-paragraph").allTextContents();
  expect(texts.length).toBeGreaterThanOrEqual(5);

  await player.getByRole("button", { name: "Listen" }).click();
  const current = player.locator(".qlm-listen-paragraph.is-current");
  await expect(current).toHaveText(texts[0]);
  await expect(player.getByRole("button", { name: "Pause" })).toBeVisible({
    timeout: 30_000,
  });
  // The two paragraphs after the one playing are asked for before they are needed.
  await expect
    .poll(() => asked.slice(0, 3), { timeout: 30_000 })
    .toEqual(texts.slice(0, 3));
  // When a paragraph ends the next one plays, and the one after the next two is asked for.
  await expect(current).toHaveText(texts[1], { timeout: 30_000 });
  await expect
    .poll(() => asked.includes(texts[3]), { timeout: 30_000 })
    .toBe(true);
  // Each paragraph is asked for once.
  expect(new Set(asked).size).toBe(asked.length);

  await player.getByRole("button", { name: /^(Pause|Preparing…)$/ }).click();
  await expect(player.getByRole("button", { name: "Resume" })).toBeVisible();
  const last = texts[texts.length - 1];
  await player.getByRole("button", { name: last, exact: true }).click();
  await expect(current).toHaveText(last);
  await expect(player.getByRole("button", { name: "Next" })).toBeDisabled();
  await expect(player.locator(".qlm-callout")).toHaveCount(0);
});

test("a recording that fails keeps the good take, its name and the permission", async ({
  page,
  studio,
}) => {
  // This machine has no microphone: one is listed, and recording from it fails.
  await page.route("**/invoke/list_audio_inputs", (route) =>
    route.fulfill({
      contentType: "application/json",
      body: JSON.stringify([
        { index: 0, name: "USB microphone", likely_virtual: false },
      ]),
    }),
  );
  await page.route("**/invoke/record_voice_sample", (route) =>
    route.fulfill({
      status: 400,
      contentType: "application/json",
      body: JSON.stringify("The microphone stopped answering."),
    }),
  );
  await openStudio(page, studio);
  await goToTab(page, "Voices");
  await page.getByRole("button", { name: "Use an audio file" }).click();
  await choosePath(page, speechFile());
  const take = page.getByTestId("take-card");
  await expect(take).toContainText("Good", { timeout: 30_000 });
  await page.getByRole("textbox", { name: "Voice name" }).fill("Ann reading");
  await page.getByRole("checkbox", { name: /This is my voice/ }).check();

  await page.getByRole("button", { name: "Record again" }).click();
  await expect(page.locator(".qlm-banner")).toContainText(
    "The microphone stopped answering.",
  );
  await expect(take).toContainText("Good");
  await expect(page.getByRole("textbox", { name: "Voice name" })).toHaveValue(
    "Ann reading",
  );
  await expect(
    page.getByRole("checkbox", { name: /This is my voice/ }),
  ).toBeChecked();
  await page.getByRole("button", { name: "Save to my voices" }).click();
  await expect(page.getByText("Permission recorded")).toBeVisible();
});

test("every select on the Voices screen shows its whole choice at 1280 and 800 wide", async ({
  page,
  studio,
}) => {
  await studio.invoke("create_project", {
    title: "Harbour Lights",
    author: "Ann Lee",
    projectType: "book",
    sourceBookId: null,
  });
  // A machine with a microphone, so the recorder offers its device and length.
  await page.route("**/invoke/list_audio_inputs", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify([
        { index: 0, name: "Yeti Stereo Microphone Analog Stereo", likely_virtual: false },
      ]),
    }),
  );
  await openStudio(page, studio);
  await card(page, "Harbour Lights").click();
  for (const [width, height] of [
    [1280, 800],
    [800, 600],
  ]) {
    await page.setViewportSize({ width, height });
    await goToTab(page, "Voices");
    await expect(page.getByRole("combobox", { name: "Length" })).toHaveValue(/^\d+$/);
    await page.getByRole("combobox", { name: "Length" }).selectOption("20");
    await page.evaluate(() => document.fonts.ready);
    expect(await selectsCutShort(page), `${width}x${height}`).toEqual([]);
  }
});
