import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, createWriteStream } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const READY = /Quillmere is ready at (http:\/\/127\.0\.0\.1:\d+\/\?t=\S+)/;
const START_TIMEOUT_MS = 30_000;

/**
 * Starts `$QLM_BINARY --serve --port 0` in a fresh HOME/XDG_DATA_HOME, waits for
 * its ready line and hands the start URL to the tests as QLM_START_URL.
 */
export default async function globalSetup(): Promise<() => Promise<void>> {
  const binary = process.env.QLM_BINARY;
  if (!binary) throw new Error("Set QLM_BINARY to the path of the quillmere executable.");

  const root = mkdtempSync(join(tmpdir(), "qlm-e2e-"));
  const home = join(root, "home");
  const dataHome = join(root, "data");
  mkdirSync(home);
  mkdirSync(dataHome);
  const log = createWriteStream(join(root, "server.log"));

  const server = spawn(binary, ["--serve", "--port", "0"], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: dataHome,
      QLM_CREDENTIAL_STORE: "memory",
      NO_COLOR: "1",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  server.stderr.pipe(log);

  const startUrl = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ready line within ${START_TIMEOUT_MS} ms (log: ${root}/server.log)`)), START_TIMEOUT_MS);
    const lines = createInterface({ input: server.stdout });
    let found = false;
    // Keep draining stdout after the ready line: a full pipe would stall the server.
    lines.on("line", (line) => {
      log.write(`${line}\n`);
      const m = READY.exec(line);
      if (m && !found) {
        found = true;
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    server.once("exit", (code, signal) => {
      clearTimeout(timer);
      if (!found) reject(new Error(`quillmere exited (${code ?? signal}) before it was ready (log: ${root}/server.log)`));
    });
    server.once("error", reject);
  });
  process.env.QLM_START_URL = startUrl;

  return async () => {
    if (server.exitCode === null && server.signalCode === null) {
      const exited = new Promise((r) => server.once("exit", r));
      server.kill("SIGTERM");
      await exited;
    }
    log.end();
    if (!process.env.QLM_E2E_KEEP) rmSync(root, { recursive: true, force: true });
  };
}
