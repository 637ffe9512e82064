import { describe, expect, it } from "vitest";
import {
  busyLabel,
  failureWithLog,
  firstSentence,
  messageParts,
  noOpenerHere,
  readableFailure,
  runningNote,
} from "./activity";

const pipOutput = [
  "upgrade pip failed: ERROR: Could not find a version that satisfies the requirement pip (from versions: none) | ERROR: No matching distribution found for pip",
  ...Array.from(
    { length: 40 },
    (_, i) => `  Collecting package-${i} from https://example.invalid/simple/`,
  ),
].join("\n");

describe("the busy label", () => {
  it.each([
    [[], null, null],
    [[{ id: 1, label: "Opening" }], "Opening", null],
    [
      [
        { id: 4, label: "Setting up your voice engine (a few minutes)" },
        { id: 7, label: "Opening" },
      ],
      "Setting up your voice engine (a few minutes)",
      "2 running",
    ],
  ])("%# shows the oldest action and how many run", (running, label, note) => {
    expect(busyLabel(running)).toBe(label);
    expect(runningNote(running)).toBe(note);
  });
});

describe("failures as the banner shows them", () => {
  it.each([
    ["a short refusal stays word for word", "Path does not exist", "Path does not exist"],
    [
      "a two-line refusal stays",
      "Cannot export.\nTick the ACX policy box first.",
      "Cannot export.\nTick the ACX policy box first.",
    ],
    [
      "a tool's output is cut where the installer joins its lines",
      pipOutput,
      "upgrade pip failed: ERROR: Could not find a version that satisfies the requirement pip (from versions: none)…",
    ],
    [
      "a long text keeps its first sentence",
      `The voice engine did not start. ${"x".repeat(400)}`,
      "The voice engine did not start.",
    ],
    ["a first sentence over 200 characters is cut", "y".repeat(500), `${"y".repeat(199)}…`],
  ])("%s", (_name, text, shown) => {
    expect(readableFailure(text)).toBe(shown);
  });

  it("a failure with a log reads as one sentence and where the rest is", () => {
    expect(failureWithLog(pipOutput, "/d/neural-engine-install.log")).toBe(
      "upgrade pip failed: ERROR: Could not find a version that satisfies the requirement pip (from versions: none)… The full text is in /d/neural-engine-install.log.",
    );
    expect(failureWithLog("No network", "/d/x.log")).toBe(
      "No network. The full text is in /d/x.log.",
    );
    expect(firstSentence("Done. Then more.")).toBe("Done.");
  });
});

describe("noOpenerHere", () => {
  it.each([
    [
      "/out/x could not be opened: Failed to find default application for content type 'inode/directory'",
      true,
    ],
    ["No such file or directory", true],
    ["Path does not exist", false],
    ["Permission denied (os error 13)", false],
  ])("%j → %s", (failure, expected) => expect(noOpenerHere(failure)).toBe(expected));
});

describe("messageParts", () => {
  const c = (text: string) => ({ text, code: true });
  const t = (text: string) => ({ text, code: false });
  it.each([
    ["plain words", "Model ready.", [t("Model ready.")]],
    [
      "a name marked as code",
      "Install whisper.cpp (put `whisper-cli` on your PATH).",
      [t("Install whisper.cpp (put "), c("whisper-cli"), t(" on your PATH).")],
    ],
    ["two names", "`a` or `b`", [c("a"), t(" or "), c("b")]],
    ["a lone mark stays", "it's `odd", [t("it's `odd")]],
  ])("%s", (_n, message, parts) => expect(messageParts(message)).toEqual(parts));
});
