import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, initialData } from "../store";
import type { ComplianceItem } from "../types";
import { ComplianceScreen, DisclosureScreen } from "./ComplianceScreen";
import { StoreTable } from "./StoreTable";

const item = (id: string, status: string, label = id): ComplianceItem => ({
  id,
  category: "Policy",
  label,
  status,
  detail: `detail of ${id}`,
});

beforeEach(() => {
  appStore.setState(initialData);
  appStore.setState({
    compliance: [
      item("policy-acx", "blocked"),
      item("policy-disclosure", "required"),
      item("tech-lab", "pending"),
      item("file-0", "fail", "01.mp3"),
      item("file-1", "pass", "02.mp3"),
      item("odd", "mystery"),
    ],
  });
});

afterEach(cleanup);

const checklistPill = (label: string) =>
  within(screen.getByText(label).closest("li")!).getByText(/./, { selector: ".qlm-pill" });

describe("ComplianceScreen", () => {
  it.each([
    ["policy-acx", "is-fail"],
    ["policy-disclosure", "is-warn"],
    ["tech-lab", "is-warn"],
    ["01.mp3", "is-fail"],
    ["02.mp3", "is-pass"],
    ["odd", "is-neutral"],
  ])("gives %s the pill %s", (label, kind) => {
    render(<ComplianceScreen />);
    expect(checklistPill(label).className).toContain(kind);
  });

  it("shows the checklist in the order answered, then the stores", () => {
    render(<ComplianceScreen />);
    const list = screen.getByRole("list", { name: "Checklist" });
    const labels = within(list)
      .getAllByRole("listitem")
      .map((li) => li.querySelector("strong")!.textContent);
    expect(labels).toEqual([
      "policy-acx",
      "policy-disclosure",
      "tech-lab",
      "01.mp3",
      "02.mp3",
      "odd",
    ]);
    expect(screen.getByText("Which stores take this book")).toBeTruthy();
    expect(
      within(screen.getByRole("list", { name: "Stores" })).getAllByRole("listitem"),
    ).toHaveLength(8);
    expect(screen.queryByText("Feed disclosure line")).toBeNull();
  });

  it("on the disclosure tab shows the feed line in place of the stores", () => {
    render(<DisclosureScreen />);
    expect(screen.getByRole("heading", { name: "Show disclosure" })).toBeTruthy();
    expect(screen.getByText("Feed disclosure line")).toBeTruthy();
    expect(screen.queryByRole("list", { name: "Stores" })).toBeNull();
    // A show's page speaks of its feed, not of audiobook stores.
    expect(screen.queryByText("ACX 2026")).toBeNull();
    expect(screen.getByText("No disclosure line is set yet.")).toBeTruthy();
  });

  it("leads to the podcast disclosure line in Settings", async () => {
    appStore.setState({ settings: { feed_disclosure: "Narrated by a synthetic voice." } as never });
    render(<DisclosureScreen />);
    expect(screen.getByText("Narrated by a synthetic voice.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Edit the podcast disclosure line" }));
    await waitFor(() =>
      expect(appStore.getState()).toMatchObject({
        tab: "settings",
        settingFocus: "feed_disclosure",
      }),
    );
  });
});

describe("StoreTable", () => {
  const stores = () =>
    within(screen.getByRole("list", { name: "Stores" })).getAllByRole("listitem");

  it("on the 90th day after the check warns of nothing", () => {
    render(<StoreTable today={new Date(2027, 0, 11, 12)} />);
    expect(screen.queryByText("Some store rules may be out of date")).toBeNull();
    expect(screen.queryAllByText(/check again/)).toHaveLength(0);
  });

  it("on the 91st day names every store and marks every row", () => {
    render(<StoreTable today={new Date(2027, 0, 12, 12)} />);
    const callout = screen.getByText("Some store rules may be out of date").parentElement!;
    expect(callout.textContent).toContain(
      "ago: Google Play Books, Kobo Writing Life, Selling it yourself (your website, Gumroad, Payhip), " +
        "ACX / Audible, Voices by INaudio (formerly Findaway), Apple Books, Draft2Digital, Spotify for Authors. Open",
    );
    for (const li of stores())
      expect(li.textContent).toContain("· checked 2026-10-13 · check again");
  });

  it("links each store's source outside the window, and the direct sale has none", () => {
    render(<StoreTable today={new Date(2026, 9, 20)} />);
    const [google, , direct, acx] = stores();
    const link = within(google).getByRole("link", { name: "Source" });
    expect(link.getAttribute("target")).toBe("_blank");
    expect(within(direct).queryByRole("link")).toBeNull();
    expect(within(direct).getByText(/No store rule applies/)).toBeTruthy();
    expect(within(google).getByText("AI voice: Accepts").className).toContain("is-pass");
    expect(within(acx).getByText("AI voice: Rejects").className).toContain("is-fail");
    expect(within(acx).getByText("Person: Accepts")).toBeTruthy();
    expect(within(stores()[7]).getByText("AI voice: Not confirmed").className).toContain("is-warn");
  });
});
