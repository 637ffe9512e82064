import { readFileSync } from "node:fs";
import { test as base, expect, type Page } from "@playwright/test";
import { freshDataFolder, invoke, startServer } from "./serve.mjs";

type Server = Awaited<ReturnType<typeof startServer>>;

export interface Studio {
  /** The start URL of the running program (it changes with a restart). */
  url: string;
  /** Sends one command straight to the back end. */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Stops the program and starts it again on the same data folder. */
  restart(): Promise<void>;
  /** The program's own data folder (studio.db, projects/…). */
  dataDir: string;
}

export const test = base.extend<{ keyring: boolean; serverEnv: Record<string, string>; studio: Studio }>({
  // true: the program keeps the key in the session's Secret Service instead of memory.
  keyring: [false, { option: true }],
  // Variables added to the program's environment (a PATH with stand-in tools, …).
  serverEnv: [{}, { option: true }],

  // Every test gets its own program on a fresh data folder.
  studio: async ({ keyring, serverEnv }, use, testInfo) => {
    const binary = process.env.QLM_BINARY;
    if (!binary) throw new Error("Set QLM_BINARY to the path of the quillmere executable.");
    const folder = freshDataFolder();
    const env = serverEnv;
    let server: Server = await startServer({ binary, folder, keyring, env });
    const studio: Studio = {
      get url() {
        return server.url;
      },
      invoke: (command, args = {}) => invoke(server, command, args),
      restart: async () => {
        await server.stop();
        server = await startServer({ binary, folder, keyring, env });
      },
      dataDir: `${folder.root}/data/com.tarnholt.quillmere`,
    };
    try {
      await use(studio);
    } finally {
      await server.stop();
      // A failed test shows what the program said meanwhile: the run's output is often
      // all there is to read of a failure on another machine.
      if (testInfo.status !== testInfo.expectedStatus) printLogTail(`${folder.root}/server.log`, testInfo.title);
      folder.remove();
    }
  },
});

export { expect };

function printLogTail(file: string, title: string) {
  let lines: string[] = [];
  try {
    lines = readFileSync(file, "utf8").trimEnd().split("\n");
  } catch {
    return;
  }
  console.log(`--- the program's log for "${title}" (last ${Math.min(lines.length, 60)} lines) ---`);
  console.log(lines.slice(-60).join("\n"));
}

/**
 * Gives the program a voice-engine port of its own and restarts it (the port is read at
 * start-up). The default port is shared by every program on the machine: an engine that
 * another test started would answer there, and write its files into this test's folder
 * after this program has stopped.
 */
export async function ownEnginePort(studio: Studio) {
  const settings = await studio.invoke<Record<string, unknown>>("get_settings");
  const port = 40000 + Math.floor(Math.random() * 20000);
  await studio.invoke("update_settings", { settings: { ...settings, sidecar_port: port } });
  await studio.restart();
}

export const BOOK_TABS =
  "Projects Manuscript Voices Studio Conversation Audio Lab Compliance Royalties Export Feed";
export const SHOW_TABS = "Projects Episodes Voices Studio Audio Lab Disclosure Co-host split Feed";
export const EMPTY_HINT = "No projects yet. Create a book, a podcast show, or a conversation about a book.";

/** Opens the page through the start URL, which sets the access cookie and redirects. */
export async function openStudio(page: Page, studio: Studio) {
  await page.goto(studio.url);
  await expect(page.locator(".qlm-header h1")).toHaveText("Projects");
}

export const header = (page: Page) => page.locator(".qlm-header");
export const heading = (page: Page) => page.locator(".qlm-header h1");
export const railTabs = async (page: Page) =>
  (await page.locator(".qlm-nav .qlm-nav-label").allTextContents()).join(" ");
export const card = (page: Page, title: string) =>
  page.locator(".qlm-card").filter({ has: page.locator(".qlm-card-title", { hasText: title }) });
export const taskRow = (page: Page) => page.locator(".qlm-task-row");

export async function openNewProjectDialog(page: Page) {
  await header(page).getByRole("button", { name: "New project" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading")).toHaveText("What are you making?");
  return dialog;
}

export async function createProject(page: Page, title: string, author: string, type: RegExp) {
  const dialog = await openNewProjectDialog(page);
  await dialog.getByPlaceholder("Title").fill(title);
  await dialog.getByPlaceholder("Author").fill(author);
  await dialog.getByRole("radio", { name: type }).click();
  await dialog.getByRole("button", { name: "Continue" }).click();
  await expect(dialog).toBeHidden();
}

export async function goToTab(page: Page, label: string) {
  const where = label === "Settings" ? page.locator(".qlm-rail-foot") : page.locator(".qlm-nav");
  // A tab's name may carry its count ("Manuscript 3" once chapters exist).
  const name = new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(\\s+\\d+)?$`);
  await where.getByRole("button", { name }).click();
  await expect(heading(page)).toHaveText(label);
}

/**
 * The shown selects whose chosen option does not fit inside them, each as "label: text".
 * The text is measured in the select's own font; the control's padding and its drop-down
 * arrow (20 px in Chromium) take the rest of its width.
 */
export async function selectsCutShort(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const context = document.createElement("canvas").getContext("2d")!;
    const cut: string[] = [];
    for (const select of Array.from(document.querySelectorAll("select"))) {
      if (!select.offsetParent) continue;
      const style = getComputedStyle(select);
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const text = select.options[select.selectedIndex]?.text ?? "";
      const room =
        select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
      if (context.measureText(text).width > room)
        cut.push(
          `${select.labels[0]?.querySelector(".qlm-label")?.textContent ?? select.getAttribute("aria-label")}: ${text}`,
        );
    }
    return cut;
  });
}
