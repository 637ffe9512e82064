import { describe, expect, it } from "vitest";
import type { Chapter } from "../types";
import {
  splitNote,
  matterLabel,
  midpointOffset,
  noChaptersCallout,
  resplitQuestion,
  sourceLine,
  withChapterEdit,
} from "./manuscript";

describe("matterLabel", () => {
  it.each([
    ["a".repeat(399), "likely front/back matter · 399 chars"],
    ["a".repeat(400), null],
    [`  ${"a".repeat(399)}\n\n`, "likely front/back matter · 399 chars"],
    ["é".repeat(399), "likely front/back matter · 399 chars"],
    ["😀".repeat(200), "likely front/back matter · 200 chars"],
    ["", "likely front/back matter · 0 chars"],
  ])("%#", (text, label) => expect(matterLabel(text)).toBe(label));
});

describe("midpointOffset", () => {
  it.each([
    ["123456789", 4],
    ["a", 0],
    ["éé", 2],
    ["aé", 1], // inside the é: the back end moves the cut back to its start
    ["“Ça” — oui", 8],
  ])("%s", (text, offset) => expect(midpointOffset(text)).toBe(offset));
});

describe("source and empty-list lines", () => {
  it("names what is missing", () => {
    expect(sourceLine({ source_path: null, source_format: null })).toBe("Source: none (—)");
    expect(sourceLine({ source_path: "/b/x.epub", source_format: "epub" })).toBe(
      "Source: /b/x.epub (epub)",
    );
  });
  it("asks for a split only after an import", () => {
    expect(noChaptersCallout({ source_path: "/b/x.md" })).toBe(
      "The manuscript is imported. Press Split to divide it into chapters.",
    );
    expect(noChaptersCallout({ source_path: null })).toMatch(/^Start with Import file/);
  });
});

describe("withChapterEdit", () => {
  it("copies only the edited chapter", () => {
    const a = { id: "a", title: "A", text_content: "x" } as Chapter;
    const b = { id: "b", title: "B", text_content: "y" } as Chapter;
    const out = withChapterEdit([a, b], "b", { title: "Bee" });
    expect(out[0]).toBe(a);
    expect(out[1]).toEqual({ id: "b", title: "Bee", text_content: "y" });
    expect(b.title).toBe("B");
  });
});

describe("resplitQuestion", () => {
  it("asks only when chapters would be replaced", () => {
    expect(resplitQuestion(0)).toBeNull();
    expect(resplitQuestion(1)).toMatch(/replaces its chapter:/);
    expect(resplitQuestion(12)).toMatch(/replaces its 12 chapters:/);
  });
});

describe("splitNote", () => {
  it.each([
    [1, "heuristic", "Split into 1 chapter — found by heuristic."],
    [3, "table of contents", "Split into 3 chapters — found by table of contents."],
    [0, "  ", "Split into 0 chapters."],
  ])("%i chapters by %j", (n, method, text) => {
    expect(splitNote({ chapters: Array.from({ length: n }), method })).toBe(text);
  });
});
