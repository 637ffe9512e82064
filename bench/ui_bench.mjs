// Page figures: the sizes of the embedded script and style sheet as the program sends
// them (plain and Brotli), and the time from navigation to the Projects screen showing a
// library of 200 projects in headless Chromium, against the first paint of a bare page
// served from loopback in the same run (the floor any page pays: goal under 3 times).
//
//     node bench/ui_bench.mjs [BUILD_DIR] [--runs N]
//
// Runs the real `quillmere --serve` of BUILD_DIR (default build) on a fresh data folder;
// needs the browser suite's packages (tests/e2e/node_modules) and /usr/bin/chromium.
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { freshDataFolder, invoke, startServer } from "../tests/e2e/serve.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const PROJECTS = 200;

const args = process.argv.slice(2);
const runsAt = args.indexOf("--runs");
const runs = runsAt >= 0 ? Number(args[runsAt + 1]) : 7;
const positional = args.filter((a, i) => !a.startsWith("--") && (runsAt < 0 || i !== runsAt + 1));
const buildDir = resolve(ROOT, positional[0] ?? "build");
const binary = join(buildDir, "bin", "quillmere");

function skip(why) {
  console.log(`ui_bench: skipped (${why})`);
  process.exit(0);
}
if (!existsSync(binary)) skip(`no program at ${binary}`);
if (!existsSync("/usr/bin/chromium")) skip("no /usr/bin/chromium");
if (!existsSync(join(ROOT, "tests/e2e/node_modules/@playwright/test"))) {
  skip("run `npm ci` in tests/e2e first");
}
const { chromium } = createRequire(join(ROOT, "tests/e2e/package.json"))("@playwright/test");

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function sentBytes(server, path, encoding) {
  const res = await fetch(`${server.origin}${path}`, {
    headers: { "X-Quillmere-Token": server.token, "Accept-Encoding": encoding },
  });
  if (!res.ok) throw new Error(`${path}: HTTP ${res.status}`);
  // fetch would undo the Brotli coding; the stored size is in the header.
  const length = res.headers.get("content-length");
  const body = Buffer.from(await res.arrayBuffer());
  return { bytes: length ? Number(length) : body.length, coding: res.headers.get("content-encoding") ?? "identity" };
}

// The bare page: one line of text, no script, no style sheet, from a loopback server.
const BARE = "<!doctype html><html><head><meta charset=utf-8><title>Bare</title></head><body><p>Bare page</p></body></html>";
const bare = createServer((_req, res) => {
  res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  res.end(BARE);
});
await new Promise((resolve) => bare.listen(0, "127.0.0.1", resolve));
const bareUrl = `http://127.0.0.1:${bare.address().port}/`;

const folder = freshDataFolder();
const server = await startServer({ binary, folder });
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
try {
  console.log("Embedded page (as sent by the program):");
  for (const path of ["/assets/index.js", "/assets/index.css"]) {
    const plain = await sentBytes(server, path, "identity");
    const br = await sentBytes(server, path, "br");
    if (br.coding !== "br") throw new Error(`${path} was not sent Brotli-coded`);
    console.log(`  ${path.padEnd(18)} raw ${kib(plain.bytes).padStart(10)}   brotli ${kib(br.bytes).padStart(9)}`);
  }

  const t0 = performance.now();
  for (let i = 1; i <= PROJECTS; i++) {
    await invoke(server, "create_project", {
      title: `Book ${String(i).padStart(3, "0")}: A Long Road Home`,
      author: `Author ${i}`,
      projectType: i % 10 === 0 ? "show" : "book",
      sourceBookId: null,
    });
  }
  console.log(`Library of ${PROJECTS} projects made in ${(performance.now() - t0).toFixed(0)} ms`);

  // Each run in a fresh browser context: no cache, no cookie; the start URL redirects
  // to the page as a real start does. Times are the page's own clock from navigation.
  // The bare page's load follows each of ours, so both see the machine as it is then.
  const shown = [];
  const loaded = [];
  const barePaint = [];
  for (let r = 0; r < runs; r++) {
    let context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    let page = await context.newPage();
    await page.goto(server.url, { waitUntil: "commit" });
    let at = await page.waitForFunction(
      (n) => document.querySelectorAll(".qlm-card").length === n && performance.now(),
      PROJECTS,
      { polling: "raf", timeout: 30_000 },
    );
    shown.push(await at.jsonValue());
    loaded.push(
      await page.evaluate(() => performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd),
    );
    await context.close();

    context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    page = await context.newPage();
    await page.goto(bareUrl, { waitUntil: "commit" });
    at = await page.waitForFunction(
      () => performance.getEntriesByName("first-contentful-paint")[0]?.startTime,
      null,
      { polling: "raf", timeout: 30_000 },
    );
    barePaint.push(await at.jsonValue());
    await context.close();
  }

  // Coming back to the list from another screen: the 200 cards are made again.
  const redrawn = [];
  {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction((n) => document.querySelectorAll(".qlm-card").length === n, PROJECTS);
    const tab = (name) => page.getByRole("button", { name, exact: true }).first();
    for (let r = 0; r < runs; r++) {
      await tab("Settings").click();
      await page.waitForFunction(() => document.querySelectorAll(".qlm-card").length === 0);
      redrawn.push(
        await page.evaluate(
          (n) =>
            new Promise((resolve) => {
              const projects = [...document.querySelectorAll("nav button")].find(
                (b) => b.textContent.trim() === "Projects",
              );
              const t0 = performance.now();
              const seen = new MutationObserver(() => {
                if (document.querySelectorAll(".qlm-card").length !== n) return;
                seen.disconnect();
                resolve(performance.now() - t0);
              });
              seen.observe(document.body, { childList: true, subtree: true });
              projects.click();
            }),
          PROJECTS,
        ),
      );
    }
    await context.close();
  }
  const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)})`;
  console.log(`Navigation to page script run (DOMContentLoaded), ${runs} runs: ${fmt(loaded)}`);
  console.log(`Navigation to Projects screen showing ${PROJECTS} cards, ${runs} runs: ${fmt(shown)}`);
  console.log(`Navigation to a bare page's first paint, ${runs} runs: ${fmt(barePaint)}`);
  console.log(`Projects list / bare first paint (medians): ${(median(shown) / median(barePaint)).toFixed(2)}x (goal under 3x)`);
  console.log(`Back to the Projects screen from Settings, ${PROJECTS} cards made again, ${runs} runs: ${fmt(redrawn)}`);
} finally {
  await browser.close();
  await server.stop();
  bare.close();
  folder.remove();
}
