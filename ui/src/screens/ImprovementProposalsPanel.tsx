import { useEffect, useState } from "react";
import { api } from "../api";
import { backgroundFailed } from "../backgroundLoad";
import { Button, Hint, Panel } from "../components/ui";
import { hypothesisHint } from "../logic/names";
import { runAction, useAppStore } from "../store";
import type { EvolutionReport } from "../types";

/** Proposals the improvement harness wrote; accepting one records it in the report. */
export function ImprovementProposalsPanel() {
  const busy = useAppStore((s) => !!s.busy);
  const [report, setReport] = useState<EvolutionReport | null>(null);
  useEffect(() => {
    api.getEvolutionReport().then(setReport, (e) => {
      backgroundFailed("the proposal report", e);
      setReport(null);
    });
  }, []);
  const hypotheses = report?.hypotheses ?? [];
  const applied = new Set(report?.applied ?? []);
  return (
    <Panel title="Improvement proposals">
      <Hint>
        The harness writes proposals only. Accepting a name writes it to the studio library.
        Temperature defaults stay as they are until you change them here.
      </Hint>
      {hypotheses.length === 0 ? (
        <Hint>No proposal report on this computer yet.</Hint>
      ) : (
        <ul className="qlm-list" aria-label="Proposals">
          {hypotheses.map((h) => {
            const accepted = applied.has(h.hypothesis_id);
            return (
              <li key={h.hypothesis_id} className="qlm-list-row">
                <span className="qlm-qc-text">
                  <strong>{h.hypothesis_id}</strong>
                  <span>{h.description}</span>
                  <span className="qlm-hint-inline">{hypothesisHint(h)}</span>
                </span>
                <Button
                  disabled={accepted || busy}
                  onClick={() =>
                    void runAction(`Accepting ${h.hypothesis_id}`, async () => {
                      setReport(await api.acceptEvolutionHypothesis(h.hypothesis_id, null, null));
                    })
                  }
                >
                  {accepted ? "Accepted" : "Accept"}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}
