// Starts `quillmere --serve` on a data folder of its own and stops it again. Shared by the
// Playwright fixture, the screenshot script and the page benchmark, so plain JavaScript.
import { spawn } from "node:child_process";
import { createWriteStream, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// The start address names the run's own host under .localhost, which browsers take as
// loopback; scripts (and Node's fetch, which does not resolve such names) use 127.0.0.1
// with the token in its header.
const READY = /Quillmere is ready at (http:\/\/([a-z0-9.-]+):(\d+)\/\?t=(\S+))/;
const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 10_000;

/** A fresh HOME and XDG folders under one temporary root; `remove()` deletes them all. */
export function freshDataFolder() {
  const root = mkdtempSync(join(tmpdir(), "qlm-e2e-"));
  for (const d of ["home", "data", "config", "cache"]) mkdirSync(join(root, d));
  return {
    root,
    remove: () => {
      // Retried briefly, should anything the program started still be ending.
      if (!process.env.QLM_E2E_KEEP)
        rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}

/**
 * Runs the program on `folder` until its ready line. `keyring` true keeps the real Secret
 * Service (the session bus of the caller); otherwise the key lives in memory only.
 * `port` 0 takes any free port; `env` adds or replaces variables of the program's
 * environment. Resolves with { url, host, pageOrigin, origin, token, port, stop() }:
 * `pageOrigin` is the page's (the start address's) and `origin` the one for scripts.
 */
export async function startServer({ binary, folder, keyring = false, port = 0, env: extra = {} }) {
  const env = {
    ...process.env,
    ...extra,
    HOME: join(folder.root, "home"),
    XDG_DATA_HOME: join(folder.root, "data"),
    XDG_CONFIG_HOME: join(folder.root, "config"),
    XDG_CACHE_HOME: join(folder.root, "cache"),
    NO_COLOR: "1",
  };
  // The Voices screen lists audio inputs through PulseAudio. Its client library keeps a
  // runtime link under XDG_CONFIG_HOME/pulse and may start a sound server that outlives
  // the program, either of which would write into the data folder while it is being
  // removed: they get a place of their own, and no server is started.
  const pulse = join(tmpdir(), "qlm-e2e-pulse");
  mkdirSync(pulse, { recursive: true, mode: 0o700 });
  writeFileSync(join(pulse, "client.conf"), "autospawn = no\n");
  env.PULSE_RUNTIME_PATH ??= pulse;
  env.PULSE_CLIENTCONFIG ??= join(pulse, "client.conf");
  if (keyring) delete env.QLM_CREDENTIAL_STORE;
  else env.QLM_CREDENTIAL_STORE = "memory";

  const log = createWriteStream(join(folder.root, "server.log"), { flags: "a" });
  const child = spawn(binary, ["--serve", "--port", String(port)], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stderr.pipe(log, { end: false });
  const exited = new Promise((resolve) => child.once("exit", resolve));

  const ready = await new Promise((resolve, reject) => {
    const where = `(log: ${folder.root}/server.log)`;
    const timer = setTimeout(() => reject(new Error(`no ready line within ${START_TIMEOUT_MS} ms ${where}`)), START_TIMEOUT_MS);
    let found = false;
    // Keep draining standard output after the ready line: a full pipe would stall the server.
    createInterface({ input: child.stdout }).on("line", (line) => {
      log.write(`${line}\n`);
      const m = READY.exec(line);
      if (m && !found) {
        found = true;
        clearTimeout(timer);
        resolve({ url: m[1], host: m[2], port: Number(m[3]), token: m[4] });
      }
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      if (!found) reject(new Error(`quillmere exited (${code ?? signal}) before it was ready ${where}`));
    });
    child.once("error", reject);
  });

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      const late = setTimeout(() => child.kill("SIGKILL"), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(late);
    }
    log.end();
  };
  return {
    ...ready,
    pageOrigin: `http://${ready.host}:${ready.port}`,
    origin: `http://127.0.0.1:${ready.port}`,
    stop,
  };
}

/** Sends one command the way the page does; resolves with the answer or rejects with the error text. */
export async function invoke(server, command, args = {}) {
  const res = await fetch(`${server.origin}/invoke/${command}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Quillmere-Token": server.token },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (!res.ok) throw new Error(`${command}: ${body}`);
  return body;
}
