import { chmodSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page, Route } from "@playwright/test";
import {
  card,
  expect,
  goToTab,
  header,
  heading,
  openNewProjectDialog,
  openStudio,
  taskRow,
  test,
  type Studio,
} from "./fixtures";

// The frame in real use: actions that overlap, the keyboard, honest loading and error
// states, and the facts of the machine it runs on.

const SET_UP = "Setting up your voice engine (a few minutes)";

/**
 * Holds every request to one command in the browser: `release` answers the held ones
 * with a stand-in answer, `pass` sends them on to the program.
 */
async function hold(page: Page, command: string) {
  const routes: Route[] = [];
  let sent = 0;
  await page.route(`**/invoke/${command}`, (route) => {
    sent++;
    routes.push(route);
  });
  return {
    waitForRequest: () => expect.poll(() => routes.length).toBeGreaterThan(0),
    sent: () => sent,
    release: async (answer: unknown) => {
      for (const r of routes.splice(0)) {
        await r.fulfill({
          status: 200,
          contentType: "application/json",
          body: JSON.stringify(answer),
        });
      }
    },
    pass: async () => {
      for (const r of routes.splice(0)) await r.continue();
    },
  };
}

const makeProject = (studio: Studio, title: string, author = "", projectType = "book") =>
  studio.invoke<{ id: string }>("create_project", {
    title,
    author,
    projectType,
    sourceBookId: null,
  });

async function startSetUp(page: Page) {
  await goToTab(page, "Settings");
  const setUp = page.getByRole("button", { name: "Set up", exact: true });
  await expect(setUp).toBeEnabled();
  await setUp.click();
  await expect(header(page).getByRole("status")).toContainText(`${SET_UP}…`);
}

test("two overlapping actions: the oldest label stays until the last ends, and its button stays disabled", async ({
  page,
  studio,
}) => {
  await makeProject(studio, "The Salt Road", "Maren Holt");
  await openStudio(page, studio);
  const install = await hold(page, "install_neural_engine");
  await startSetUp(page);

  // Open a project while the install runs: both are under way at once.
  const opening = await hold(page, "get_project");
  await goToTab(page, "Projects");
  await card(page, "The Salt Road").click();
  await opening.waitForRequest();
  await expect(header(page).getByRole("status")).toHaveText(`${SET_UP}…2 running`);
  await opening.pass();
  await expect(heading(page)).toHaveText("Studio");

  // The opening ended; the install has not: its label and its disabled button stay.
  await expect(header(page).getByRole("status")).toHaveText(`${SET_UP}…`);
  await expect(taskRow(page)).toHaveText(`${SET_UP}…`);
  await goToTab(page, "Settings");
  await expect(page.getByRole("button", { name: "Set up", exact: true })).toBeDisabled();

  await install.release("Neural voice engine installed.");
  await expect(header(page).getByRole("status")).toHaveCount(0);
  await expect(taskRow(page)).toHaveText("Idle100%");
  await expect(page.getByRole("alert")).toHaveText(/Neural voice engine installed\./);
  expect(install.sent()).toBe(1);
});

test("saving settings after opening another project keeps that project for the next start", async ({
  page,
  studio,
}) => {
  const first = await makeProject(studio, "First Book");
  await makeProject(studio, "Second Book");
  await studio.invoke("get_project", { projectId: first.id });
  await openStudio(page, studio);
  await expect(page.locator(".qlm-chip-title")).toHaveText("First Book");

  await card(page, "Second Book").click();
  await expect(page.locator(".qlm-chip-title")).toHaveText("Second Book");
  await goToTab(page, "Settings");
  await page.getByLabel("Podcast disclosure line").fill("Read by a synthetic voice.");
  const save = page.getByRole("button", { name: "Save settings" });
  await save.click();
  // The button says so for a moment, then reads as before.
  await expect(page.getByRole("button", { name: "Saved", exact: true })).toBeVisible();
  await expect(save).toBeVisible({ timeout: 5000 });

  await page.reload();
  await expect(page.locator(".qlm-chip-title")).toHaveText("Second Book");
  await goToTab(page, "Settings");
  await expect(page.getByLabel("Podcast disclosure line")).toHaveValue("Read by a synthetic voice.");
});

test("200 projects: a quiet loading state, never a flash of an empty library", async ({ page, studio }) => {
  for (let i = 1; i <= 200; i++) await makeProject(studio, `Book ${String(i).padStart(3, "0")}`);
  // Every text the page ever shows is seen, however briefly.
  await page.addInitScript(() => {
    const seen = ((window as unknown as { seen: string[] }).seen = [] as string[]);
    new MutationObserver(() => seen.push(document.body?.innerText ?? "")).observe(document, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  const list = await hold(page, "list_projects");
  await page.goto(studio.url);
  await list.waitForRequest();
  await expect(page.getByText("Reading your projects…")).toBeVisible();
  await list.release(await studio.invoke("list_projects"));
  await expect(page.locator(".qlm-card")).toHaveCount(200);
  await expect(page.getByText("200 in library")).toBeVisible();
  const seen: string[] = await page.evaluate(() => (window as unknown as { seen: string[] }).seen);
  expect(seen.length).toBeGreaterThan(0);
  expect(seen.filter((t) => t.includes("No projects yet") || /(^|\s)0 in library/.test(t))).toEqual([]);
});

test("while busy, the header stays one row inside its 66 px at 960, 1100 and 1200 px", async ({ page, studio }) => {
  await openStudio(page, studio);
  await hold(page, "install_neural_engine");
  await startSetUp(page);
  await goToTab(page, "Projects");

  for (const width of [960, 1100, 1200]) {
    await page.setViewportSize({ width, height: 800 });
    const boxes = await header(page).evaluate((h) => {
      const outer = h.getBoundingClientRect();
      const parts = [...h.querySelectorAll(".qlm-header-actions > *")].map((el) => el.getBoundingClientRect());
      return {
        height: outer.height,
        inside: [...h.querySelectorAll("*")].every((el) => {
          const r = el.getBoundingClientRect();
          return r.height === 0 || (r.top >= outer.top && r.bottom <= outer.bottom && r.right <= outer.right + 0.5);
        }),
        tops: parts.map((r) => Math.round(r.top + r.height / 2)),
      };
    });
    expect(boxes.height, `at ${width} px`).toBe(66);
    expect(boxes.inside, `at ${width} px`).toBe(true);
    expect(new Set(boxes.tops).size, `one row at ${width} px`).toBe(1);
    expect(boxes.tops).toHaveLength(3);
    await page.screenshot({ path: join(tmpdir(), `qlm-header-${width}.png`) });
  }
});

test("the new-project dialog by keyboard only", async ({ page, studio }) => {
  await openStudio(page, studio);
  const opener = header(page).getByRole("button", { name: "New project" });
  await opener.focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "What are you making?" });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByPlaceholder("Title")).toBeFocused();

  await page.keyboard.type("Night Shift");
  await page.keyboard.press("Tab");
  await expect(dialog.getByPlaceholder("Author")).toBeFocused();
  await page.keyboard.type("Ines Paz");
  // The three types are one Tab stop; arrows choose among them.
  await page.keyboard.press("Tab");
  await expect(dialog.getByRole("radio", { name: /Audiobook/ })).toBeFocused();
  await page.keyboard.press("ArrowDown");
  await expect(dialog.getByRole("radio", { name: /Podcast show/ })).toBeFocused();
  await expect(dialog.getByRole("radio", { name: /Podcast show/ })).toHaveAttribute("aria-checked", "true");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  await expect(dialog.getByRole("radio", { name: /Conversation/ })).toBeFocused();
  await page.keyboard.press("ArrowRight");
  await expect(dialog.getByRole("radio", { name: /Audiobook/ })).toHaveAttribute("aria-checked", "true");
  await page.keyboard.press("ArrowRight");

  // Tab goes round inside the dialog, both ways.
  await page.keyboard.press("Tab");
  await expect(dialog.getByRole("button", { name: "Cancel" })).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(dialog.getByRole("button", { name: "Continue" })).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(dialog.getByPlaceholder("Title")).toBeFocused();
  await page.keyboard.press("Shift+Tab");
  await expect(dialog.getByRole("button", { name: "Continue" })).toBeFocused();

  // Escape closes like Cancel: focus goes back to the button that opened it, the fields stay.
  await page.keyboard.press("Escape");
  await expect(dialog).toBeHidden();
  await expect(opener).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(dialog.getByPlaceholder("Title")).toHaveValue("Night Shift");
  await expect(dialog.getByRole("radio", { name: /Podcast show/ })).toHaveAttribute("aria-checked", "true");

  // Enter in a field submits like Continue.
  await expect(dialog.getByPlaceholder("Title")).toBeFocused();
  await page.keyboard.press("Enter");
  await expect(dialog).toBeHidden();
  await expect(heading(page)).toHaveText("Episodes");
  await expect(page.locator(".qlm-chip-line")).toHaveText("Ines Paz · podcast show");
});

test("a failed create shows inside the dialog; an unreachable program reads as a sentence", async ({
  page,
  studio,
}) => {
  await openStudio(page, studio);
  await page.route("**/invoke/create_project", (route) =>
    route.fulfill({
      status: 400,
      contentType: "application/json",
      body: JSON.stringify("Permission denied (os error 13)"),
    }),
  );
  const dialog = await openNewProjectDialog(page);
  await dialog.getByPlaceholder("Title").fill("Kept");
  await dialog.getByRole("button", { name: "Continue" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("Permission denied (os error 13)");
  await expect(page.getByRole("alert")).toHaveCount(1);
  await expect(dialog.getByPlaceholder("Title")).toHaveValue("Kept");
  await dialog.getByRole("button", { name: "Cancel" }).click();

  await page.route("**/invoke/open_export_folder", (route) => route.abort("connectionrefused"));
  await header(page).getByRole("button", { name: "Open library folder" }).click();
  await expect(page.getByRole("alert").locator(".qlm-banner-text")).toHaveText(
    "Quillmere is not responding. Is it still running?",
  );
});

// What /proc/cpuinfo says made the processor, as the page should name it.
function makerFromCpuinfo(): string {
  const text = readFileSync("/proc/cpuinfo", "utf8");
  const value = (key: string) => new RegExp(`^${key}\\s*:\\s*(.*)$`, "m").exec(text)?.[1].trim();
  const x86: Record<string, string> = {
    GenuineIntel: "Intel",
    AuthenticAMD: "AMD",
    HygonGenuine: "Hygon",
  };
  const arm: Record<string, string> = {
    "0x41": "ARM",
    "0x51": "Qualcomm",
    "0x61": "Apple Silicon",
    "0xc0": "Ampere",
  };
  const vendor = value("vendor_id");
  if (vendor) return x86[vendor] ?? "";
  const implementer = value("CPU implementer");
  return implementer ? (arm[implementer.toLowerCase()] ?? "") : "";
}

test("the machine line names the processor's maker from /proc/cpuinfo", async ({ page, studio }) => {
  const maker = makerFromCpuinfo();
  test.skip(maker === "", "this processor's maker is not in the test's table");
  await openStudio(page, studio);
  await goToTab(page, "Settings");
  const row = page.locator(".qlm-setup-row").filter({ hasText: "This computer" });
  await expect(row.locator(".qlm-setup-text > span").first()).toHaveText(new RegExp(`^${maker} · \\d+ GB memory`));
});

test("focus can be seen on every control, and each card's Delete says which project", async ({ page, studio }) => {
  await makeProject(studio, "The Salt Road", "Maren Holt");
  await openStudio(page, studio);
  const ringOf = (selector: string) =>
    page
      .locator(selector)
      .first()
      .evaluate((el) => {
        const s = getComputedStyle(el);
        return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`;
      });
  const blue = "solid 2px rgb(0, 130, 251)";

  const salt = card(page, "The Salt Road");
  await salt.locator(".qlm-card-open").focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab"); // focus arrives by keyboard
  expect(await ringOf(".qlm-card")).toBe(blue);
  await page.keyboard.press("Tab");
  const remove = salt.getByRole("button", {
    name: "Delete The Salt Road",
    exact: true,
  });
  await expect(remove).toBeFocused();
  expect(await remove.evaluate((el) => getComputedStyle(el).outlineColor)).toBe("rgb(0, 130, 251)");

  await header(page).getByRole("button", { name: "New project" }).focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  expect(await ringOf(".qlm-header .qlm-button.is-primary")).toBe(blue);
  await page.keyboard.press("Enter");
  expect(await ringOf(".qlm-dialog input")).toBe(blue);
});

test("the rail shows that it scrolls at 960 x 640; the level strip fills its width at 1920 px", async ({
  page,
  studio,
}) => {
  await page.setViewportSize({ width: 960, height: 640 });
  await openStudio(page, studio);
  await expect(page.locator(".qlm-cue")).toBeVisible();
  const nav = await page.locator(".qlm-nav").evaluate((el) => ({
    scrolls: el.scrollHeight > el.clientHeight,
    shades: getComputedStyle(el).backgroundImage.split("gradient").length - 1,
  }));
  expect(nav).toEqual({ scrolls: true, shades: 4 });
  await page.screenshot({ path: join(tmpdir(), "qlm-rail-960x640.png") });

  await page.setViewportSize({ width: 1920, height: 1000 });
  const strip = await page.locator(".qlm-levels").evaluate((el) => {
    const bars = [...el.children].map((b) => b.getBoundingClientRect());
    return {
      width: el.getBoundingClientRect().width,
      used: bars[bars.length - 1].right - bars[0].left,
    };
  });
  expect(strip.used).toBeGreaterThan(strip.width - 2);
  await page.screenshot({ path: join(tmpdir(), "qlm-frame-1920.png") });
});

// A launcher that cannot open anything, as on a machine without a file manager.
const noFileManager = mkdtempSync(join(tmpdir(), "qlm-no-file-manager-"));
writeFileSync(
  join(noFileManager, "gio"),
  "#!/bin/sh\necho \"gio: file://$2: Failed to find default application for content type 'inode/directory'\" >&2\nexit 2\n",
);
chmodSync(join(noFileManager, "gio"), 0o755);

test.describe("without a file manager", () => {
  test.use({ serverEnv: { PATH: `${noFileManager}:${process.env.PATH}` } });

  test("opening the library folder says where it is, and missing commands are asked once", async ({ page, studio }) => {
    const missing = new Map<string, number>();
    page.on("response", async (r) => {
      const m = /\/invoke\/([a-z_]+)$/.exec(r.url());
      if (!m || r.status() !== 400) return;
      if ((await r.text()) === JSON.stringify(`Command ${m[1]} not found`)) {
        missing.set(m[1], (missing.get(m[1]) ?? 0) + 1);
      }
    });
    // Every command is built now: a build without one is played by answering its calls as
    // the back end answers a name it does not know.
    await page.route(/\/invoke\/last_pack_export$/, (route) =>
      route.fulfill({
        status: 400,
        contentType: "application/json",
        body: JSON.stringify("Command last_pack_export not found"),
      }),
    );
    await makeProject(studio, "The Salt Road");
    await openStudio(page, studio);
    // The library folder is known from the engine status (its cue shows when it has come).
    await expect(page.locator(".qlm-cue")).toBeVisible();
    await header(page).getByRole("button", { name: "Open library folder" }).click();
    // Nothing here opens folders: the page says where the folder is, and it is no error.
    await expect(page.locator(".qlm-banner.is-place")).toContainText(/^The library folder is \//);
    await expect(page.getByRole("alert")).toHaveCount(0);

    // Open the project twice and walk the rail: every load runs again.
    for (let i = 0; i < 2; i++) {
      await card(page, "The Salt Road").click();
      await expect(heading(page)).toHaveText("Studio");
      for (const tab of ["Manuscript", "Voices", "Audio Lab", "Projects"]) await goToTab(page, tab);
    }
    expect([...missing.keys()]).toEqual(["last_pack_export"]);
    expect([...missing].filter(([, n]) => n > 1)).toEqual([]);
  });

  test("a statement or a diagnostic file written where nothing opens folders says where it is", async ({
    page,
    studio,
    context,
  }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await makeProject(studio, "The Salt Road");
    await openStudio(page, studio);
    await card(page, "The Salt Road").click();
    await expect(heading(page)).toHaveText("Studio");
    await goToTab(page, "Royalties");
    await page.getByRole("button", { name: "Export CSV/TXT" }).click();
    const place = page.locator(".qlm-banner.is-place");
    await expect(place.locator(".qlm-banner-text")).toHaveText(/^Saved to \/.+/);
    await expect(page.getByRole("alert")).toHaveCount(0);
    const folder = (await place.locator("code").textContent())!;
    expect(readFileSync(join(folder, "statement.csv"), "utf8")).toContain("party_name");
    await place.getByRole("button", { name: "Copy path" }).click();
    await expect(place.getByRole("button", { name: "Copied" })).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(folder);

    await goToTab(page, "Settings");
    await page.getByRole("button", { name: /diagnostic file/i }).click();
    await expect(place.locator(".qlm-banner-text")).toHaveText(/^Saved to \/.+\.zip$/);
    await expect(place.getByRole("button", { name: "Copy path" })).toBeVisible();
    await expect(page.getByRole("alert")).toHaveCount(0);
    await place.getByRole("button", { name: "dismiss" }).click();
    await expect(place).toHaveCount(0);
  });
});
