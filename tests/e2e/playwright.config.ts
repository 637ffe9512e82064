import { defineConfig } from "@playwright/test";

// Every test starts its own `quillmere --serve` on a fresh data folder (fixtures.ts), so
// the files run side by side in workers; the tests of one file run in order in one worker
// (the keyring tests of settings.spec.ts share the session's one stored key). The limits
// leave room for a slow, loaded machine: a test that waits, waits on a condition.
const workers = Number(process.env.QLM_E2E_WORKERS ?? "") || 2;
export default defineConfig({
  testDir: ".",
  testMatch: "*.spec.ts",
  fullyParallel: false,
  workers,
  retries: 0,
  timeout: 180_000,
  expect: { timeout: 15_000 },
  reporter: [["list"]],
  outputDir: process.env.QLM_E2E_OUTPUT ?? "test-results",
  use: {
    viewport: { width: 1280, height: 860 },
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    },
  },
});
