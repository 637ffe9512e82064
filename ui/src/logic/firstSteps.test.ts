import { describe, expect, it } from "vitest";
import { currentStep, firstSteps, type FirstStepFacts } from "./firstSteps";

const none: FirstStepFacts = {
  hasProject: false,
  imported: false,
  chapterCount: 0,
  narratorChosen: false,
  generatedCount: 0,
  masteredCount: 0,
  exported: false,
};

describe("firstSteps", () => {
  it.each([
    ["nothing yet", {}, "", "project"],
    ["a project only", { hasProject: true }, "project", "import"],
    // chapters without a source: the split step is done, import is still the current one
    ["chapters but no source", { hasProject: true, chapterCount: 3 }, "project split", "import"],
    [
      "imported, split and narrated, no narrator chosen",
      { hasProject: true, imported: true, chapterCount: 2, generatedCount: 1 },
      "project import split generate",
      "voice",
    ],
    [
      "everything but the export",
      {
        hasProject: true,
        imported: true,
        chapterCount: 2,
        narratorChosen: true,
        generatedCount: 1,
        masteredCount: 1,
      },
      "project import split voice generate master",
      "export",
    ],
    [
      "all done",
      {
        hasProject: true,
        imported: true,
        chapterCount: 2,
        narratorChosen: true,
        generatedCount: 1,
        masteredCount: 1,
        exported: true,
      },
      "project import split voice generate master export",
      null,
    ],
  ])("%s", (_name, facts, done, current) => {
    const steps = firstSteps({ ...none, ...facts });
    expect(steps.map((s) => s.id)).toEqual([
      "project",
      "import",
      "split",
      "voice",
      "generate",
      "master",
      "export",
    ]);
    expect(
      steps
        .filter((s) => s.done)
        .map((s) => s.id)
        .join(" "),
    ).toBe(done);
    expect(currentStep(steps)?.id ?? null).toBe(current);
  });

  it("sends each step to the tab where it is done", () => {
    expect(firstSteps(none).map((s) => s.tab)).toEqual([
      "projects",
      "manuscript",
      "manuscript",
      "voices",
      "studio",
      "studio",
      "export",
    ]);
  });
});
