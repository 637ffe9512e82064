// One shared connection to the back end's event stream. Subscribers come and
// go; the connection is opened on the first and closed after the last, so a
// page that listens to nothing holds no socket open.

type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();
const attached = new Set<string>();
let source: EventSource | null = null;

function dispatch(name: string, raw: string): void {
  let payload: unknown;
  try {
    payload = JSON.parse(raw);
  } catch {
    return;
  }
  for (const h of handlers.get(name) ?? []) h(payload);
}

function ensureSource(name: string): void {
  if (typeof EventSource === "undefined") return;
  if (!source) source = new EventSource("/events");
  // EventSource ignores a second identical listener, but a fresh name needs one.
  if (!attached.has(name)) {
    attached.add(name);
    source.addEventListener(name, (e) => dispatch(name, (e as MessageEvent<string>).data));
  }
}

export function subscribe(name: string, handler: Handler): () => void {
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  set.add(handler);
  ensureSource(name);
  return () => {
    set.delete(handler);
    const anyLeft = [...handlers.values()].some((s) => s.size > 0);
    if (!anyLeft && source) {
      source.close();
      source = null;
      attached.clear();
    }
  };
}
