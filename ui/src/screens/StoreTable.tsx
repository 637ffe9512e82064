import { Hint, Pill } from "../components/ui";
import { STORE_RULES, isStale, verdictPill, type StoreRule } from "../logic/stores";

function Verdict({ who, verdict }: { who: string; verdict: string }) {
  const { text, kind } = verdictPill(verdict);
  return <Pill kind={kind}>{`${who}: ${text}`}</Pill>;
}

function StoreRow({ row, stale }: { row: StoreRule; stale: boolean }) {
  return (
    <li className="qlm-list-row qlm-store-row">
      <div className="qlm-qc-text">
        <strong>{row.store}</strong>
        <span>{row.rule}</span>
        <span className="qlm-qc-detail">
          {row.source_url ? (
            <a href={row.source_url} target="_blank" rel="noreferrer">
              Source
            </a>
          ) : (
            "No store rule applies"
          )}{" "}
          · checked {row.checked}
          {stale && " · check again"}
        </span>
      </div>
      <div className="qlm-store-verdicts">
        <Verdict who="AI voice" verdict={row.ai_narration} />
        <Verdict who="Person" verdict={row.human_narration} />
      </div>
    </li>
  );
}

/** Which stores take audio narrated by an AI voice, and how fresh that knowledge is. */
export function StoreTable({ today }: { today?: Date }) {
  const stale = STORE_RULES.filter((row) => isStale(row, today));
  return (
    <div className="qlm-store-table">
      <Hint>
        Books made in this app are narrated by an AI voice (a clone of your own voice counts too).
        Only stores marked <strong>Accepts</strong> for AI narration get a pack when you export.
      </Hint>
      {stale.length > 0 && (
        <div className="qlm-callout is-warn">
          <strong>Some store rules may be out of date</strong> These were last checked more than 90
          days ago: {stale.map((row) => row.store).join(", ")}. Open the source and check the
          store&apos;s current rule before you upload.
        </div>
      )}
      <ul className="qlm-list is-compact" aria-label="Stores">
        {STORE_RULES.map((row) => (
          <StoreRow key={row.id} row={row} stale={stale.includes(row)} />
        ))}
      </ul>
    </div>
  );
}
