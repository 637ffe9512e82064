// Reads the page makes on its own (not asked for by the user) never show a banner, but
// a failure must not vanish either: each leaves one line in the browser's console.

/** Notes one failed background read; `what` names the read ("the model status"). */
export function backgroundFailed(what: string, failure: unknown): void {
  console.warn(`Quillmere: reading ${what} failed: ${String(failure)}`);
}
