import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { appStore, initialData } from "../store";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import type { Project, RoyaltyParty } from "../types";
import { RoyaltiesScreen } from "./RoyaltiesScreen";

const project = { id: "p1", title: "Book", source_format: "md" } as Project;

let backend: FakeBackend;
let parties: RoyaltyParty[];

beforeEach(() => {
  appStore.setState(initialData);
  parties = [];
  backend = installFakeBackend({
    list_chapters: () => [],
    run_audio_lab: () => [],
    get_compliance_checklist: () => [],
    list_royalty_parties: () => parties,
    compute_royalties: () => ({
      total_finished_hours: 1.23456,
      lines: parties.map((p) => ({
        party_id: p.id,
        party_name: p.name,
        contract_type: p.contract_type,
        finished_hours: 1.23456,
        amount: 308.64,
        notes: "PFH at $250/hr",
      })),
    }),
    upsert_royalty_party: ({ party }) => {
      const stored = { ...(party as RoyaltyParty), id: `r${parties.length + 1}` };
      parties = [...parties, stored];
      return stored;
    },
    delete_royalty_party: ({ partyId }) => {
      parties = parties.filter((p) => p.id !== partyId);
      return null;
    },
    export_royalty_statement: () => "/data/projects/p1/royalties",
    open_export_folder: () => null,
  });
  appStore.setState({ project });
});

afterEach(cleanup);

const addParty = () => fireEvent.click(screen.getByRole("button", { name: "Add party" }));

describe("RoyaltiesScreen", () => {
  it("adds an untouched form as the narrator on PFH at 250 and shows the new statement", async () => {
    render(<RoyaltiesScreen />);
    expect(screen.getByText("No statement yet.")).toBeTruthy();
    addParty();
    await waitFor(() => expect(screen.getByText("Narrator — $308.64")).toBeTruthy());
    expect(backend.callsOf("upsert_royalty_party")[0].args).toEqual({
      party: {
        id: "",
        project_id: "p1",
        name: "Narrator",
        voice_id: null,
        contract_type: "PFH",
        split_percent: 0,
        pfh_rate: 250,
      },
    });
    expect(screen.getByText("Total finished hours: 1.2346")).toBeTruthy();
    expect(screen.getByText("1.2346 hrs · PFH")).toBeTruthy();
    expect(screen.getByText("PFH at $250/hr")).toBeTruthy();
    const row = screen.getByRole("list", { name: "Parties" });
    expect(within(row).getByText("PFH · 0% · $250/hr")).toBeTruthy();
  });

  it("sends what was typed, an emptied rate as the 0 it shows, and keeps the form for the next party", async () => {
    render(<RoyaltiesScreen />);
    fireEvent.change(screen.getByPlaceholderText("Name"), { target: { value: "Ida Holm" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Contract" }), {
      target: { value: "RS_PLUS" },
    });
    fireEvent.change(screen.getByLabelText("Split %"), { target: { value: "37.5" } });
    fireEvent.change(screen.getByLabelText("PFH rate (USD per finished hour)"), {
      target: { value: "" },
    });
    // Enter in a field adds the party as the button does.
    fireEvent.submit(screen.getByPlaceholderText("Name"));
    await waitFor(() => expect(backend.callsOf("upsert_royalty_party")).toHaveLength(1));
    expect(backend.callsOf("upsert_royalty_party")[0].args.party).toMatchObject({
      name: "Ida Holm",
      contract_type: "RS_PLUS",
      split_percent: 37.5,
      pfh_rate: 0,
    });
    await waitFor(() => expect(screen.getByText("Ida Holm")).toBeTruthy());
    expect(screen.getByPlaceholderText("Name")).toHaveProperty("value", "Ida Holm");
    expect(screen.getByLabelText("Split %")).toHaveProperty("value", "37.5");
    expect(screen.getByLabelText("PFH rate (USD per finished hour)")).toHaveProperty("value", "0");
  });

  it("shows the warning the save answers, reads only the parties and statement again, and drops the warning with a removal", async () => {
    backend.handlers.upsert_royalty_party = ({ party }) => {
      const stored = { ...(party as RoyaltyParty), id: `r${parties.length + 1}` };
      parties = [...parties, stored];
      return {
        ...stored,
        warning: "The royalty-share splits of this project add up to 110%, more than 100%.",
      };
    };
    render(<RoyaltiesScreen />);
    addParty();
    const warning = await screen.findByRole("status");
    expect(warning.textContent).toBe(
      "The royalty-share splits of this project add up to 110%, more than 100%.",
    );
    expect(backend.callsOf("list_royalty_parties")).toHaveLength(1);
    expect(backend.callsOf("compute_royalties")).toHaveLength(1);
    for (const heavy of ["list_chapters", "run_audio_lab", "get_compliance_checklist"])
      expect(backend.callsOf(heavy)).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Remove Narrator" }));
    await waitFor(() => expect(screen.queryByRole("list", { name: "Parties" })).toBeNull());
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows no rate for a party without one, and removes a party at once", async () => {
    parties = [
      {
        id: "r1",
        project_id: "p1",
        name: "Ann",
        voice_id: null,
        contract_type: "RS",
        split_percent: 50,
        pfh_rate: null,
      },
    ];
    await appStore.getState().reloadProjectData();
    render(<RoyaltiesScreen />);
    const list = screen.getByRole("list", { name: "Parties" });
    expect(within(list).getByText("RS · 50%")).toBeTruthy();
    fireEvent.click(within(list).getByRole("button", { name: "Remove Ann" }));
    await waitFor(() => expect(screen.queryByRole("list", { name: "Parties" })).toBeNull());
    expect(backend.callsOf("delete_royalty_party")[0].args).toEqual({
      projectId: "p1",
      partyId: "r1",
    });
  });

  it("writes the statement and opens its folder; a failure opens nothing", async () => {
    render(<RoyaltiesScreen />);
    fireEvent.click(screen.getByRole("button", { name: "Export CSV/TXT" }));
    await waitFor(() => expect(backend.callsOf("open_export_folder")).toHaveLength(1));
    expect(backend.callsOf("export_royalty_statement")[0].args).toEqual({ projectId: "p1" });
    expect(backend.callsOf("open_export_folder")[0].args).toEqual({
      path: "/data/projects/p1/royalties",
      reveal: false,
    });

    backend.handlers.export_royalty_statement = () => {
      throw "Unknown contract type: XX";
    };
    fireEvent.click(screen.getByRole("button", { name: "Export CSV/TXT" }));
    await waitFor(() => expect(appStore.getState().error).toBe("Unknown contract type: XX"));
    expect(backend.callsOf("open_export_folder")).toHaveLength(1);
  });
});
