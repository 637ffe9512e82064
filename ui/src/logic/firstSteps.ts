import { manuscriptFormatsText } from "./manuscript";
import type { TabId } from "./tabs";

export interface FirstStepFacts {
  hasProject: boolean;
  imported: boolean;
  chapterCount: number;
  narratorChosen: boolean;
  generatedCount: number;
  masteredCount: number;
  exported: boolean;
}

export interface FirstStep {
  id: "project" | "import" | "split" | "voice" | "generate" | "master" | "export";
  label: string;
  hint: string;
  done: boolean;
  tab: TabId;
}

/** The seven steps from an empty studio to one exported pack; each is judged on its own. */
export function firstSteps(f: FirstStepFacts): FirstStep[] {
  return [
    {
      id: "project",
      label: "Create a book",
      hint: "New project → Audiobook.",
      done: f.hasProject,
      tab: "projects",
    },
    {
      id: "import",
      label: "Import your manuscript",
      hint: `A ${manuscriptFormatsText()}. It splits into chapters on its own.`,
      done: f.imported,
      tab: "manuscript",
    },
    {
      id: "split",
      label: "Check the chapters",
      hint: "Merge or split any chapter that came out wrong.",
      done: f.chapterCount > 0,
      tab: "manuscript",
    },
    {
      id: "voice",
      label: "Choose the narrator",
      hint: "Record your own voice (about a minute to build) or pick an included one.",
      done: f.narratorChosen,
      tab: "voices",
    },
    {
      id: "generate",
      label: "Generate one chapter — not the whole book",
      hint: "Listen to it. A whole book takes many hours; check the voice on one chapter first.",
      done: f.generatedCount > 0,
      tab: "studio",
    },
    {
      id: "master",
      label: "Master that chapter",
      hint: "Brings it to ACX levels and checks it against the manuscript.",
      done: f.masteredCount > 0,
      tab: "studio",
    },
    {
      id: "export",
      label: "Export one pack",
      hint: "Writes the distributor packs and an EVIDENCE.txt you can open anywhere.",
      done: f.exported,
      tab: "export",
    },
  ];
}

/** The first step not yet done, or null when all are. */
export function currentStep(steps: FirstStep[]): FirstStep | null {
  return steps.find((s) => !s.done) ?? null;
}
