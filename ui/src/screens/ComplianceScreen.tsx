import { Button, Panel, Pill } from "../components/ui";
import { pillKind } from "../logic/presentation";
import { appStore, useAppStore } from "../store";
import { StoreTable } from "./StoreTable";
import "./delivery.css";

function Checklist() {
  const items = useAppStore((s) => s.compliance);
  if (items.length === 0) return null;
  return (
    <ul className="qlm-list is-compact" aria-label="Checklist">
      {items.map((item) => (
        <li key={item.id} className="qlm-list-row">
          <div className="qlm-qc-text">
            <span className="qlm-qc-detail">{item.category}</span>
            <strong>{item.label}</strong>
            <span>{item.detail}</span>
          </div>
          <Pill kind={pillKind(item.status)}>{item.status}</Pill>
        </li>
      ))}
    </ul>
  );
}

function AcxCallout() {
  return (
    <div className="qlm-callout is-warn">
      <strong>ACX 2026</strong> Standard ACX submissions require human narration. Unauthorized
      TTS/AI is prohibited. This studio masters to ACX technical specs as a quality bar, not as a
      route onto ACX. INaudio, Draft2Digital and Apple Books do not take this audio either.
    </div>
  );
}

/** The policy checklist of a book and the stores that take AI-narrated audiobooks. */
export function ComplianceScreen() {
  return (
    <Panel title="Compliance" className="qlm-delivery">
      <AcxCallout />
      <Checklist />
      <h3 className="qlm-subheading">Which stores take this book</h3>
      <StoreTable />
    </Panel>
  );
}

/**
 * The same checklist for a show, with the feed's disclosure line in place of the stores and
 * of the audiobook stores' rules, and a way to the setting that holds the line.
 */
export function DisclosureScreen() {
  const line = useAppStore((s) => s.settings?.feed_disclosure ?? "");
  return (
    <Panel title="Show disclosure" className="qlm-delivery">
      <div className="qlm-callout">
        <strong>Feed disclosure line</strong> The first line of the show description should say the
        narration is synthetic. Edit before the next drop.
        <p className="qlm-disclosure-line">
          {line ? (
            <>
              Now: <q>{line}</q>
            </>
          ) : (
            "No disclosure line is set yet."
          )}
        </p>
        <Button
          variant="quiet"
          icon="settings"
          onClick={() => void appStore.getState().openSetting("feed_disclosure")}
        >
          Edit the podcast disclosure line
        </Button>
      </div>
      <Checklist />
    </Panel>
  );
}
