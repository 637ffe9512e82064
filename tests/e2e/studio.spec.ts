import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { card, expect, header, heading, openStudio, ownEnginePort, test } from "./fixtures";

// The Studio screen in the browser against the real back end: narrating a chapter and
// playing it, mastering it, changing the narrator and narrating again, and going back to
// the earlier recording, with the engine on a port of the test's own.

const BOOK =
  "Chapter 1\nThe harbour was quiet before dawn.\n\nGulls circled the empty quay.\n\n" +
  "Chapter 2\nBy noon the boats had all come home.\n";

let folder: string;
test.beforeEach(() => {
  folder = mkdtempSync(join(tmpdir(), "qlm-studio-"));
});
test.afterEach(() => rmSync(folder, { recursive: true, force: true }));

interface Chapter {
  id: string;
  state: string;
  audio_voice_id: string | null;
  audio_master_path: string | null;
}
interface Voice {
  id: string;
  name: string;
}

const row = (page: Page, title: string) =>
  page
    .locator(".qlm-studio-row")
    .filter({ has: page.getByText(title, { exact: true }) })
    .first();

test("a chapter is narrated, played, mastered, re-narrated and switched back", async ({
  page,
  studio,
}) => {
  test.setTimeout(240_000);
  await ownEnginePort(studio);
  const project = await studio.invoke<{ id: string }>("create_project", {
    title: "Harbour Tales",
    author: "Maren Holt",
  });
  const source = join(folder, "harbour.txt");
  writeFileSync(source, BOOK);
  await studio.invoke("import_manuscript", {
    projectId: project.id,
    path: source,
  });
  await studio.invoke("split_chapters", { projectId: project.id });
  const voices = await studio.invoke<Voice[]>("list_voices");
  const voiceName = (id: string | null) => voices.find((v) => v.id === id)?.name;
  const chapters = () => studio.invoke<Chapter[]>("list_chapters", { projectId: project.id });

  await openStudio(page, studio);
  await card(page, "Harbour Tales").click();
  await expect(heading(page)).toHaveText("Studio");
  const first = row(page, "Chapter 1");
  await expect(first.locator(".qlm-pill")).toHaveText("not generated");

  // Narrate and play.
  await first.getByRole("button", { name: "Generate", exact: true }).click();
  await expect(first.locator("audio")).toHaveCount(1, { timeout: 120_000 });
  // The manuscript check runs on the new recording once it is recorded (the row shows the
  // recording as soon as it is stored): its verdict reaches the row.
  await expect
    .poll(
      async () =>
        (
          await studio.invoke<{ chapters: { chapter_number: number }[] }>("get_faithfulness_report", {
            projectId: project.id,
          })
        ).chapters.map((c) => c.chapter_number),
      { timeout: 120_000 },
    )
    .toEqual([1]);
  await expect(first.locator(".qlm-pill")).toHaveText(
    /^(matches — master next|words differ|text skipped)$/,
  );
  await expect(page.locator(".qlm-studio-stats")).toContainText("GENERATED1 / 2");
  const seconds = await first.locator("audio").evaluate(
    (a: HTMLAudioElement) =>
      new Promise<number>((resolve, reject) => {
        a.addEventListener("loadedmetadata", () => resolve(a.duration), {
          once: true,
        });
        a.addEventListener("error", () => reject(new Error(`media error ${a.error?.code}`)), {
          once: true,
        });
        a.preload = "metadata";
        a.load();
      }),
  );
  expect(seconds).toBeGreaterThan(1);
  // Playback starts when the browser's clock gets to it, which on a busy
  // machine can be well after play() resolves: wait for the position to move.
  const player = first.locator("audio");
  await player.evaluate(async (a: HTMLAudioElement) => {
    a.muted = true;
    await a.play();
  });
  await expect
    .poll(() => player.evaluate((a: HTMLAudioElement) => a.currentTime), {
      timeout: 20_000,
    })
    .toBeGreaterThan(0);
  await player.evaluate((a: HTMLAudioElement) => a.pause());
  const firstReader = (await chapters())[0].audio_voice_id;

  // Master it: the verdict of the audio check is the chapter's state.
  await first.getByRole("button", { name: "Master", exact: true }).click();
  await expect
    .poll(async () => (await chapters())[0].state, { timeout: 60_000 })
    .toMatch(/^qc_(pass|fail)$/);

  // A new narrator: the row says who read it, the header offers to narrate again.
  const other = voices.find((v) => v.id !== firstReader && v.name === "Narrator Warm") ?? voices[1];
  await page.locator("#qlm-studio-narrator").selectOption(other.id);
  await expect(first).toContainText(
    `Read by ${voiceName(firstReader)}. Your Narrator is now ${other.name}.`,
  );
  await header(page)
    .getByRole("button", { name: /^(Re-narrate|Narrate) / })
    .click();
  const earlier = first.locator("details.qlm-studio-earlier");
  await expect(earlier.locator("summary")).toHaveText(
    `Earlier version, read by ${voiceName(firstReader)}`,
    { timeout: 120_000 },
  );
  await expect.poll(async () => (await chapters())[0].audio_voice_id).toBe(other.id);

  // Back to the earlier recording, and its reader with it.
  await earlier.locator("summary").click();
  await earlier.getByRole("button", { name: "Use this version instead" }).click();
  await expect(earlier.locator("summary")).toHaveText(`Earlier version, read by ${other.name}`, {
    timeout: 60_000,
  });
  const back = (await chapters())[0];
  expect(back.audio_voice_id).toBe(firstReader);
  expect(back.state).toMatch(/^qc_(pass|fail)$/); // its master came back with it
});

test("the narrator pickers read a cast row spelled in lower case, and change that row", async ({
  page,
  studio,
}) => {
  const book = await studio.invoke<{ id: string }>("create_project", {
    title: "Harbour Lights",
    author: "Ann Lee",
    projectType: "book",
    sourceBookId: null,
  });
  // The book's only narrator row is spelled in lower case (the split keeps a cast row).
  const voices = await studio.invoke<Voice[]>("list_voices");
  const [, first, second] = voices;
  await studio.invoke("set_cast_assignment", {
    projectId: book.id,
    speaker: "narrator",
    voiceId: first.id,
    saveToStudio: false,
  });
  const path = join(folder, "harbour.txt");
  writeFileSync(path, BOOK);
  await studio.invoke("import_manuscript", { projectId: book.id, path });
  await studio.invoke("split_chapters", { projectId: book.id });

  await openStudio(page, studio);
  await card(page, "Harbour Lights").click();
  await expect(heading(page)).toHaveText("Studio");
  const studioPicker = page.getByRole("combobox", { name: "Narrator" });
  await expect(studioPicker.locator("option:checked")).toHaveText(first.name);

  await page
    .locator(".qlm-nav")
    .getByRole("button", { name: /^Voices/ })
    .click();
  await expect(heading(page)).toHaveText("Voices");
  const voicesPicker = page.getByRole("combobox", { name: "Narrator voice" });
  await expect(voicesPicker.locator("option:checked")).toHaveText(first.name);

  // A change lands on the book's own row, the one narration reads.
  await voicesPicker.selectOption(second.id);
  await expect
    .poll(async () =>
      (
        await studio.invoke<{ speaker: string; voice_id: string }[]>("list_cast", {
          projectId: book.id,
        })
      )
        .filter((r) => r.speaker.toLowerCase() === "narrator")
        .map((r) => [r.speaker, r.voice_id]),
    )
    .toEqual([["narrator", second.id]]);
  await expect(voicesPicker.locator("option:checked")).toHaveText(second.name);
});

test("the transport plays the first recorded chapter, shows where it is, and Refresh reads the book again", async ({
  page,
  studio,
}) => {
  await openStudio(page, studio);
  const transport = page.locator(".qlm-transport");
  // Nothing open: nothing to play or refresh.
  await expect(transport.getByRole("button", { name: "Play" })).toHaveCount(0);
  await expect(transport.getByRole("button", { name: "Refresh" })).toHaveCount(0);

  const book = await studio.invoke<{ id: string }>("create_project", {
    title: "Harbour Lights",
    author: "Ann Lee",
    projectType: "book",
    sourceBookId: null,
  });
  const path = join(folder, "harbour.txt");
  writeFileSync(path, BOOK);
  await studio.invoke("import_manuscript", { projectId: book.id, path });
  await studio.invoke("split_chapters", { projectId: book.id });
  await page.reload();
  await card(page, "Harbour Lights").click();
  await expect(heading(page)).toHaveText("Studio");
  // A book with nothing recorded has nothing to play.
  await expect(transport.getByRole("button", { name: "Play" })).toHaveCount(0);
  await expect(transport).toContainText("Harbour Lights · Chapter 1");

  // The second chapter gets a recording behind the page's back; Refresh finds it.
  const chapters = await studio.invoke<{ id: string; title: string }[]>("list_chapters", {
    projectId: book.id,
  });
  const wav = join(studio.dataDir, "projects", book.id, "audio", "two.wav");
  execFileSync("flite", ["-voice", "slt", "-t", "By noon the boats had all come home.", "-o", wav]);
  execFileSync("sqlite3", [
    join(studio.dataDir, "studio.db"),
    `UPDATE chapters SET audio_raw_path='${wav}', state='generated', duration_seconds=2 WHERE id='${chapters[1].id}'`,
  ]);
  await transport.getByRole("button", { name: "Refresh" }).click();
  const play = transport.getByRole("button", { name: "Play" });
  await expect(play).toBeVisible();
  await expect(transport).toContainText(`Harbour Lights · ${chapters[1].title}`);
  await expect(transport.locator("audio")).toHaveAttribute(
    "src",
    `/asset/${encodeURIComponent(wav)}`,
  );

  await play.click();
  await expect(transport.getByRole("button", { name: "Pause" })).toBeVisible();
  await expect(transport.getByLabel("Playing position")).toHaveText(/^0:0\d \/ 0:0[1-9]$/);
});
