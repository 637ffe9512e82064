import { describe, expect, it } from "vitest";
import { singleFlight } from "./singleFlight";

function gatedRead() {
  const gates: (() => void)[] = [];
  let inFlight = 0;
  let most = 0;
  const read = () => {
    inFlight += 1;
    most = Math.max(most, inFlight);
    return new Promise<void>((resolve) =>
      gates.push(() => {
        inFlight -= 1;
        resolve();
      }),
    );
  };
  return { read, gates, started: () => gates.length, most: () => most };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("singleFlight", () => {
  it("keeps one read in flight and reads once more after a burst of calls", async () => {
    const r = gatedRead();
    const ask = singleFlight(r.read);
    ask();
    ask();
    ask();
    ask();
    expect(r.started()).toBe(1);
    r.gates[0]();
    await settle();
    expect(r.started()).toBe(2);
    r.gates[1]();
    await settle();
    expect(r.started()).toBe(2);
    expect(r.most()).toBe(1);

    // Idle again: the next call reads at once.
    ask();
    expect(r.started()).toBe(3);
  });

  it("goes on after a failed read", async () => {
    let calls = 0;
    const ask = singleFlight(async () => {
      calls += 1;
      throw "Command machine_check not found";
    });
    ask();
    await settle();
    ask();
    await settle();
    expect(calls).toBe(2);
  });
});
