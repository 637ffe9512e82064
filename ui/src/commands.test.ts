import { describe, expect, it } from "vitest";
import declaration from "../../src/app/commands.json";
import { COMMAND_NAMES } from "./commands";

describe("the page's command list", () => {
  it("names the declared commands, in the declaration's order", () => {
    expect(COMMAND_NAMES).toEqual(declaration.map((c) => c.name));
  });
});
