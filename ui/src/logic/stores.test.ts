import { describe, expect, it } from "vitest";
import { STORE_RULES, daysSinceChecked, isStale, verdictPill } from "./stores";

describe("store rules", () => {
  it("holds the eight stores in display order, only the direct row without a source", () => {
    expect(STORE_RULES.map((r) => r.id)).toEqual([
      "google-play",
      "kobo",
      "direct",
      "acx",
      "inaudio",
      "apple",
      "d2d",
      "spotify",
    ]);
    for (const row of STORE_RULES) {
      expect(row.source_kind).toBe(row.id === "direct" ? "none" : "official");
      expect(row.source_url === "").toBe(row.id === "direct");
      expect(row.source_url === "" || row.source_url.startsWith("https://")).toBe(true);
    }
  });

  it.each([
    ["yes", "Accepts", "pass"],
    ["no", "Rejects", "fail"],
    ["unverified", "Not confirmed", "warn"],
    ["", "Not confirmed", "warn"],
  ])("verdict %j reads %s", (verdict, text, kind) => {
    expect(verdictPill(verdict)).toEqual({ text, kind });
  });
});

describe("staleness", () => {
  it.each([
    ["90 days on", "2026-10-13", new Date(2027, 0, 11, 9), 90, false],
    ["91 days on", "2026-10-13", new Date(2027, 0, 12, 0, 1), 91, true],
    [
      "late in the local day still counts that day",
      "2026-10-13",
      new Date(2027, 0, 11, 23, 59),
      90,
      false,
    ],
    ["the day of the check", "2026-10-13", new Date(2026, 9, 13, 12), 0, false],
    ["an unreadable date", "13/10/2026", new Date(2026, 9, 14), NaN, true],
    ["an impossible date", "2026-13-45", new Date(2026, 9, 14), NaN, true],
    ["an empty date", "", new Date(2026, 9, 14), NaN, true],
  ])("%s", (_name, checked, today, days, stale) => {
    expect(daysSinceChecked(checked, today)).toBe(days);
    expect(isStale({ checked }, today)).toBe(stale);
  });
});
