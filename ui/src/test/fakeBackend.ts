// A stand-in for the loopback server: routes /invoke/NAME to handlers, answers
// plugins with a chosen status, and lets a test push server-sent events.
import { vi } from "vitest";
import { forgetMissingCommands } from "../api";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBackend {
  calls: Call[];
  /** The lines the page left in the console about failed background reads. */
  warnings: string[];
  pluginCalls: { path: string; body: unknown }[];
  handlers: Record<string, Handler>;
  pluginStatus: number;
  pluginAnswer: unknown;
  emit: (event: string, payload: unknown) => void;
  callsOf: (command: string) => Call[];
}

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  listeners = new Map<string, ((e: { data: string }) => void)[]>();
  closed = false;
  constructor(public url: string) {
    FakeEventSource.instances.push(this);
  }
  addEventListener(name: string, fn: (e: { data: string }) => void) {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
  }
  close() {
    this.closed = true;
  }
}

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), {
    status,
    headers: { "Content-Type": "application/json" },
  });
}

/** Installs the fake; a command without a handler fails as the real dispatcher does. */
export function installFakeBackend(handlers: Record<string, Handler> = {}): FakeBackend {
  const backend: FakeBackend = {
    calls: [],
    warnings: [],
    pluginCalls: [],
    handlers,
    pluginStatus: 501,
    pluginAnswer: null,
    emit: (event, payload) => {
      for (const es of FakeEventSource.instances) {
        if (es.closed) continue;
        for (const fn of es.listeners.get(event) ?? []) fn({ data: JSON.stringify(payload) });
      }
    },
    callsOf: (command) => backend.calls.filter((c) => c.command === command),
  };
  FakeEventSource.instances = [];
  forgetMissingCommands();
  vi.spyOn(console, "warn").mockImplementation((line: unknown) => {
    backend.warnings.push(String(line));
  });
  vi.stubGlobal("EventSource", FakeEventSource);
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init?: RequestInit) => {
      const url = String(input);
      const body = init?.body ? JSON.parse(String(init.body)) : {};
      if (url.startsWith("/plugin/")) {
        backend.pluginCalls.push({ path: url, body });
        return backend.pluginStatus === 200
          ? json(200, backend.pluginAnswer)
          : new Response("refused", { status: backend.pluginStatus });
      }
      const command = url.replace("/invoke/", "");
      backend.calls.push({ command, args: body });
      const handler = backend.handlers[command];
      if (!handler) return json(400, `Command ${command} not found`);
      try {
        return json(200, (await handler(body)) ?? null);
      } catch (e) {
        return json(400, String(e));
      }
    }),
  );
  return backend;
}
