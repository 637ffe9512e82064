import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { expect, openStudio, test } from "./fixtures";

// What the token keeps out, seen from a real browser: other servers on this machine never
// receive it, and no file on disk opened through the local-file route can act as the page.

async function listen(server: Server): Promise<number> {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", () => resolve()));
  return (server.address() as AddressInfo).port;
}

test("the token cookie is never sent to another server on this machine", async ({ page, studio }) => {
  const cookies: string[] = [];
  const pages: string[] = [];
  const other = createServer((req, res) => {
    cookies.push(req.headers.cookie ?? "");  // the page and whatever else the browser asks for (its icon)
    if (req.url === "/") pages.push(req.headers.host ?? "");
    res.setHeader("Content-Type", "text/html");
    res.end("<p id=other>another local server</p>");
  });
  const port = await listen(other);
  try {
    await openStudio(page, studio);
    const own = new URL(studio.url).hostname;
    expect(own).toMatch(/^q[0-9a-f]{16}\.localhost$/);
    const token = (await page.context().cookies()).filter((c) => c.name.startsWith("qlm_token_"));
    expect(token.map((c) => c.domain)).toEqual([own]);

    for (const url of [`http://127.0.0.1:${port}/`, `http://localhost:${port}/`]) {
      await page.goto(url);
      await expect(page.locator("#other")).toHaveText("another local server");
    }
  } finally {
    other.close();
  }
  expect(pages).toEqual([`127.0.0.1:${port}`, `localhost:${port}`]);
  for (const c of cookies) expect(c).not.toContain("qlm_token_");
});

test("a page or picture file opened through the local-file route never reaches the commands", async ({ page, studio }) => {
  const dir = mkdtempSync(join(tmpdir(), "qlm-inert-"));
  const call = `fetch("/invoke/create_project", {method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({title: "Injected", author: "x", projectType: "book", sourceBookId: null})})`;
  const files = {
    "notes.html": `<!doctype html><script>${call}</script><p>notes</p>`,
    "mark.svg": `<svg xmlns="http://www.w3.org/2000/svg"><script>${call}</script></svg>`,
  };
  try {
    await openStudio(page, studio);
    const origin = new URL(studio.url).origin;
    for (const [name, text] of Object.entries(files)) {
      const file = join(dir, name);
      writeFileSync(file, text);
      const url = `${origin}/asset/${encodeURIComponent(file)}`;
      // As a frame of the page, and opened on its own as a page would be. Each comes as an
      // attachment: once the browser has taken it as a download, nothing of it can run.
      const framed = page.waitForEvent("download");
      await page.evaluate((src) => {
        const frame = document.createElement("iframe");
        frame.src = src;
        document.body.appendChild(frame);
      }, url);
      await (await framed).cancel();
      const tab = await page.context().newPage();
      const alone = tab.waitForEvent("download");
      await tab.goto(url).catch(() => undefined);
      await (await alone).cancel();
      await tab.close();
    }
    const projects = await studio.invoke<{ title: string }[]>("list_projects");
    expect(projects.map((p) => p.title)).not.toContain("Injected");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
