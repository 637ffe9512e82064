import type { FormEvent } from "react";
import { api } from "../api";
import { Button, Field, Hint, Labeled, Panel, Select } from "../components/ui";
import { dollars, hours, numberFieldValue, partyFromForm, partyTerms } from "../logic/delivery";
import { appStore, runAction, useAppStore } from "../store";
import type { RoyaltyParty } from "../types";
import "./delivery.css";

const CONTRACTS: [string, string][] = [
  ["PFH", "PFH (per finished hour)"],
  ["RS", "Royalty Share"],
  ["RS_PLUS", "Royalty Share Plus"],
];

// The form keeps its values after a party is added: the next one is often alike. Only the
// parties and the statement change, so only they are read again.
function addParty(projectId: string) {
  return runAction("Saving party", async () => {
    const store = appStore.getState();
    const saved = await api.upsertRoyaltyParty(partyFromForm(store.royaltyForm, projectId));
    store.setRoyaltyWarning(saved.warning ? { projectId, text: saved.warning } : null);
    await store.reloadRoyalties();
  });
}

// The warning spoke of the parties as they were: with one gone it may no longer hold.
function removeParty(projectId: string, partyId: string) {
  return runAction("Removing party", async () => {
    await api.deleteRoyaltyParty(projectId, partyId);
    appStore.getState().setRoyaltyWarning(null);
    await appStore.getState().reloadRoyalties();
  });
}

function exportStatement(projectId: string) {
  return runAction("Exporting statement", async () => {
    const folder = await api.exportRoyaltyStatement(projectId);
    await appStore.getState().openPlace(folder);
  });
}

function PartyRow({ party }: { party: RoyaltyParty }) {
  return (
    <li className="qlm-list-row">
      <div className="qlm-qc-text">
        <strong>{party.name}</strong>
        <span className="qlm-qc-detail">{partyTerms(party)}</span>
      </div>
      <Button
        className="is-danger"
        aria-label={`Remove ${party.name}`}
        onClick={() => void removeParty(party.project_id, party.id)}
      >
        Remove
      </Button>
    </li>
  );
}

function Parties({ projectId }: { projectId: string }) {
  const form = useAppStore((s) => s.royaltyForm);
  const parties = useAppStore((s) => s.parties);
  const warning = useAppStore((s) =>
    s.royaltyWarning?.projectId === projectId ? s.royaltyWarning.text : null,
  );
  const set = appStore.getState().setRoyaltyForm;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    void addParty(projectId);
  };
  return (
    <Panel title="Co-narrator parties">
      <form className="qlm-form" onSubmit={submit}>
        <Labeled label="Name">
          <Field
            placeholder="Name"
            value={form.name}
            onChange={(e) => set({ name: e.target.value })}
          />
        </Labeled>
        <Labeled label="Contract">
          <Select
            value={form.contract_type}
            onChange={(e) => set({ contract_type: e.target.value })}
          >
            {CONTRACTS.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </Select>
        </Labeled>
        <Labeled label="Split %">
          <Field
            type="number"
            placeholder="Split %"
            value={form.split_percent}
            onChange={(e) => set({ split_percent: numberFieldValue(e.target.value) })}
          />
        </Labeled>
        <Labeled label="PFH rate (USD per finished hour)">
          <Field
            type="number"
            placeholder="PFH rate"
            value={form.pfh_rate}
            onChange={(e) => set({ pfh_rate: numberFieldValue(e.target.value) })}
          />
        </Labeled>
        <Button variant="primary" type="submit">
          Add party
        </Button>
      </form>
      {warning && (
        <div className="qlm-callout is-warn qlm-after-form" role="status">
          {warning}
        </div>
      )}
      {parties.length > 0 && (
        <ul className="qlm-list is-compact qlm-after-form" aria-label="Parties">
          {parties.map((p) => (
            <PartyRow key={p.id} party={p} />
          ))}
        </ul>
      )}
    </Panel>
  );
}

function Statement({ projectId }: { projectId: string }) {
  const statement = useAppStore((s) => s.statement);
  return (
    <Panel
      title="Statement"
      action={
        <Button variant="quiet" onClick={() => void exportStatement(projectId)}>
          Export CSV/TXT
        </Button>
      }
    >
      {statement ? (
        <>
          <Hint>Total finished hours: {hours(statement.total_finished_hours)}</Hint>
          <ul className="qlm-list is-compact" aria-label="Statement lines">
            {statement.lines.map((line) => (
              <li key={line.party_id} className="qlm-list-row">
                <div className="qlm-qc-text">
                  <strong>
                    {line.party_name} — ${dollars(line.amount)}
                  </strong>
                  <span className="qlm-qc-detail">
                    {hours(line.finished_hours)} hrs · {line.contract_type}
                  </span>
                  {line.notes && <span className="qlm-qc-detail">{line.notes}</span>}
                </div>
              </li>
            ))}
          </ul>
        </>
      ) : (
        <Hint>No statement yet.</Hint>
      )}
    </Panel>
  );
}

/** Who shares in the book's income, and the statement computed from its narrated hours. */
export function RoyaltiesScreen() {
  const projectId = useAppStore((s) => s.project?.id ?? null);
  if (!projectId) return null;
  return (
    <div className="qlm-grid-2">
      <Parties projectId={projectId} />
      <Statement projectId={projectId} />
    </div>
  );
}
