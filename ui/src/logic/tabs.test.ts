import { describe, expect, it } from "vitest";
import {
  PROJECT_TYPES_KEY,
  landingTabFor,
  tabAfterOpen,
  projectTypeOf,
  rememberProjectType,
  tabAfterCreate,
  tabsFor,
} from "./tabs";

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => void data.set(k, String(v)),
  };
}

describe("tabsFor", () => {
  it.each([
    [
      "show",
      "projects:Projects episodes:Episodes voices:Voices studio:Studio lab:Audio Lab disclosure:Disclosure royalties:Co-host split feed:Feed",
    ],
    [
      "conversation",
      "projects:Projects manuscript:Manuscript voices:Voices studio:Studio conversation:Conversation lab:Audio Lab compliance:Compliance export:Export feed:Feed",
    ],
    [
      "book",
      "projects:Projects manuscript:Manuscript voices:Voices studio:Studio conversation:Conversation lab:Audio Lab compliance:Compliance royalties:Royalties export:Export feed:Feed",
    ],
    [
      "",
      "projects:Projects manuscript:Manuscript voices:Voices studio:Studio conversation:Conversation lab:Audio Lab compliance:Compliance royalties:Royalties export:Export feed:Feed",
    ],
    [
      "Show",
      "projects:Projects manuscript:Manuscript voices:Voices studio:Studio conversation:Conversation lab:Audio Lab compliance:Compliance royalties:Royalties export:Export feed:Feed",
    ],
  ])("%s → rail in order", (type, expected) => {
    expect(
      tabsFor(type)
        .map((t) => `${t.id}:${t.label}`)
        .join(" "),
    ).toBe(expected);
  });

  it("never lists settings, and disclosure shares the compliance icon", () => {
    for (const type of ["book", "show", "conversation"]) {
      expect(tabsFor(type).some((t) => t.id === "settings")).toBe(false);
    }
    expect(tabsFor("show").find((t) => t.id === "disclosure")?.icon).toBe("compliance");
    expect(tabsFor("book").find((t) => t.id === "conversation")?.icon).toBe("chat");
  });
});

describe("projectTypeOf", () => {
  const remembered = JSON.stringify({ p1: "show", p2: "conversation", p3: "podcast" });
  it.each([
    [
      "stored type wins over the remembered one",
      { id: "p1", project_type: "conversation" },
      remembered,
      "conversation",
    ],
    [
      "unknown stored type falls back to the remembered one",
      { id: "p1", project_type: "podcast" },
      remembered,
      "show",
    ],
    [
      "empty stored type falls back to the remembered one",
      { id: "p2", project_type: "" },
      remembered,
      "conversation",
    ],
    ["remembered value that is not a type", { id: "p3", project_type: "" }, remembered, "book"],
    ["nothing remembered", { id: "p9", project_type: "x" }, remembered, "book"],
    ["unreadable remembered map", { id: "p1", project_type: "x" }, "{not json", "book"],
    ["remembered map that is an array", { id: "0", project_type: "x" }, '["show"]', "book"],
  ])("%s", (_name, project, stored, expected) => {
    const storage = memoryStorage({ [PROJECT_TYPES_KEY]: stored });
    expect(projectTypeOf(project, storage)).toBe(expected);
  });

  it("remembers a created project's type beside the others", () => {
    const storage = memoryStorage({ [PROJECT_TYPES_KEY]: JSON.stringify({ a: "show" }) });
    rememberProjectType("b", "conversation", storage);
    expect(JSON.parse(storage.getItem(PROJECT_TYPES_KEY)!)).toEqual({
      a: "show",
      b: "conversation",
    });
    expect(projectTypeOf({ id: "b", project_type: "" }, storage)).toBe("conversation");
  });

  it("starts a fresh map over an unreadable one", () => {
    const storage = memoryStorage({ [PROJECT_TYPES_KEY]: "garbage" });
    rememberProjectType("b", "show", storage);
    expect(JSON.parse(storage.getItem(PROJECT_TYPES_KEY)!)).toEqual({ b: "show" });
  });
});

describe("where a project lands", () => {
  it.each([
    ["book", "studio", "manuscript"],
    ["show", "episodes", "episodes"],
    ["conversation", "conversation", "conversation"],
  ] as const)("%s: opened → %s, created → %s", (type, opened, created) => {
    expect(landingTabFor(type)).toBe(opened);
    expect(tabAfterCreate(type)).toBe(created);
  });

  it("keeps a tab the user chose while the project was opening", () => {
    expect(tabAfterOpen("book", "projects", "projects")).toBe("studio");
    expect(tabAfterOpen("book", "projects", "voices")).toBe("voices");
    expect(tabAfterOpen("show", "manuscript", "manuscript")).toBe("episodes");
  });
});
