import { describe, expect, it } from "vitest";
import {
  conversationLlmKind,
  episodeCode,
  episodeStateKind,
  episodeTitle,
  episodesLlmKind,
  formatMinutes,
  hostInitials,
  hostLetter,
  readConversation,
  targetMinutesFrom,
} from "./podcast";

describe("episode figures", () => {
  it.each([
    [7, "E07"],
    [0, "E00"],
    [123, "E123"],
  ])("episode %i is %s", (n, code) => expect(episodeCode(n)).toBe(code));

  it.each([
    [null, "—"],
    [0, "—"],
    [-5, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [59.9, "0:59"],
    [61, "1:01"],
    [600, "10:00"],
    [3725.4, "62:05"],
  ])("%s seconds read %s", (s, text) => expect(formatMinutes(s)).toBe(text));

  it.each([
    ["draft", "warn"],
    ["redrafted", "warn"],
    ["script", "pass"],
    ["generated", "pass"],
  ])("state %s is a %s pill", (state, kind) => expect(episodeStateKind(state)).toBe(kind));

  it.each([
    ["Pilot", "Pilot"],
    ["  Pilot  ", "Pilot"],
    ["", "Untitled episode"],
    ["   ", "Untitled episode"],
  ])("title %j becomes %j", (typed, title) => expect(episodeTitle(typed)).toBe(title));
});

describe("language-model pills", () => {
  it.each([
    [{ local_available: true, cloud_configured: true }, "pass", "pass"],
    [{ local_available: false, cloud_configured: true }, "info", "pass"],
    [{ local_available: false, cloud_configured: false }, "warn", "warn"],
    [{}, "warn", "warn"],
  ])("%j: episodes %s, conversation %s", (llm, episodes, conversation) => {
    expect(episodesLlmKind(llm)).toBe(episodes);
    expect(conversationLlmKind(llm)).toBe(conversation);
  });
});

describe("readConversation", () => {
  const DEFAULT = { hosts: ["Host A", "Host B"], turns: [] };

  it.each([
    ["no script", null],
    ["empty text", ""],
    ["text that does not parse", "{turns: ["],
    ["a JSON value that is not an object", "42"],
  ])("%s reads as the two default hosts and no turns", (_n, text) =>
    expect(readConversation(text)).toEqual(DEFAULT),
  );

  it("fills each missing field on its own and keeps the turn order", () => {
    const text = JSON.stringify({
      hosts: "not a list",
      turns: [
        { speaker: "Mara", text: "First.", chapter_refs: ["Ch 1", "Ch 2"], provenance: "ai" },
        { speaker: "", chapter_refs: "Ch 3" },
        null,
      ],
    });
    expect(readConversation(text)).toEqual({
      hosts: ["Host A", "Host B"],
      turns: [
        { speaker: "Mara", text: "First.", chapterRefs: ["Ch 1", "Ch 2"], provenance: "ai" },
        { speaker: "Host", text: "", chapterRefs: [] },
        { speaker: "Host", text: "", chapterRefs: [] },
      ],
    });
  });

  it("takes the hosts as written, three of them too", () => {
    const text = JSON.stringify({ hosts: ["Mara", "Jun", "Ines"], turns: "none" });
    expect(readConversation(text)).toEqual({ hosts: ["Mara", "Jun", "Ines"], turns: [] });
  });
});

describe("hosts", () => {
  it.each([
    ["Mara", "M"],
    ["mara quinn", "MQ"],
    ["ana maria  lopez", "AM"],
    ["  Jun  ", "J"],
    ["élodie roux", "ÉR"],
    ["", ""],
  ])("%j has initials %j", (name, initials) => expect(hostInitials(name)).toBe(initials));

  it("calls the first host A and every later one B", () => {
    expect([0, 1, 2, 3].map(hostLetter)).toEqual(["A", "B", "B", "B"]);
  });
});

describe("target minutes", () => {
  it.each([
    ["20", 20],
    ["7.5", 7.5],
    ["", 12],
    ["0", 12],
    ["abc", 12],
  ])("%j gives %d", (typed, minutes) => expect(targetMinutesFrom(typed)).toBe(minutes));
});
