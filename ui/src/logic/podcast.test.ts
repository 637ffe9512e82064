import { describe, expect, it } from "vitest";
import {
  sourceBookChoices,
  suggestedSourceBook,
  conversationLlmKind,
  episodeCode,
  episodeStateKind,
  episodeTitle,
  episodeWithSegmentsSaved,
  unsavedSegments,
  episodesLlmKind,
  formatMinutes,
  hostInitials,
  hostLetter,
  readConversation,
  readEpisodeScript,
  targetMinutesFrom,
  wordCount,
} from "./podcast";
import type { Episode } from "../types";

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

describe("readEpisodeScript", () => {
  it.each([
    ["no script", null],
    ["empty text", ""],
    ["text that does not parse", '{"segments": ['],
    ["a JSON value that is not an object", "42"],
    ["a list at the top", '[{"title":"Intro","text":"Hi"}]'],
    ["segments that are not a list", '{"title":"Pilot","segments":{"title":"Intro"}}'],
  ])("%s reads as no segments", (_n, text) => expect(readEpisodeScript(text).segments).toEqual([]));

  it("fills each missing field on its own and keeps the running order", () => {
    const text = JSON.stringify({
      title: "Pilot",
      segments: [
        { title: "Cold open", text: "Lights out.", provenance: "ai" },
        { title: "", text: 7 },
        null,
        { provenance: 3 },
      ],
    });
    expect(readEpisodeScript(text)).toEqual({
      title: "Pilot",
      segments: [
        { title: "Cold open", text: "Lights out.", provenance: "ai" },
        { title: "Segment", text: "7" },
        { title: "Segment", text: "" },
        { title: "Segment", text: "" },
      ],
    });
  });
});

describe("wordCount", () => {
  it.each([
    ["", 0],
    ["   \n\t ", 0],
    ["one", 1],
    ["  two   words ", 2],
    ["lines\nand\ttabs count too", 5],
  ])("%j has %i words", (text, n) => expect(wordCount(text)).toBe(n));
});

describe("episodeWithSegmentsSaved", () => {
  const episode = (script_json: string): Episode => ({
    id: "e1",
    project_id: "p1",
    episode_number: 3,
    title: "Keepers",
    state: "draft",
    script_json,
    audio_path: "/p/episodes/episode_03.mp3",
    duration_seconds: 61,
    publish_at: null,
    provenance: "ai",
    created_at: "2026-01-01",
    updated_at: "2026-01-02",
  });
  const drafted = JSON.stringify({
    title: "The keepers",
    segments: [
      { title: "Cold open", text: "Old.", provenance: "ai" },
      { title: "Outro", text: "Bye." },
    ],
  });
  const saved = (script: string, index: number, text: string) => {
    const out = episodeWithSegmentsSaved(episode(script), { [index]: text });
    return { ...out, script: JSON.parse(out.script_json) as unknown };
  };

  it.each([
    [
      "the selected segment takes the text; the others stay as they were",
      drafted,
      1,
      {
        title: "The keepers",
        segments: [
          { title: "Cold open", text: "Old.", provenance: "ai" },
          { title: "Outro", text: "New words.", provenance: "you" },
        ],
      },
    ],
    [
      "an empty script gains one Script segment, titled after the episode",
      "",
      0,
      { title: "Keepers", segments: [{ title: "Script", text: "New words.", provenance: "you" }] },
    ],
    [
      "a selection past the end appends rather than dropping the text",
      drafted,
      5,
      {
        title: "The keepers",
        segments: [
          { title: "Cold open", text: "Old.", provenance: "ai" },
          { title: "Outro", text: "Bye." },
          { title: "Script", text: "New words.", provenance: "you" },
        ],
      },
    ],
    [
      "an empty script title gives way to the episode's",
      JSON.stringify({ title: "", segments: [{ text: "x" }] }),
      0,
      { title: "Keepers", segments: [{ title: "Segment", text: "New words.", provenance: "you" }] },
    ],
  ])("%s", (_n, script, index, expected) => {
    expect(saved(script, index, "New words.").script).toEqual(expected);
  });

  it("an empty script saved with nothing typed still gains its Script segment", () => {
    const out = episodeWithSegmentsSaved(episode(""), {});
    expect(JSON.parse(out.script_json)).toEqual({
      title: "Keepers",
      segments: [{ title: "Script", text: "", provenance: "you" }],
    });
  });

  it("saves every edited segment at once and leaves an edit typed back untouched", () => {
    const out = episodeWithSegmentsSaved(episode(drafted), { 0: "Old.", 1: "See you." });
    expect(JSON.parse(out.script_json)).toEqual({
      title: "The keepers",
      segments: [
        { title: "Cold open", text: "Old.", provenance: "ai" },
        { title: "Outro", text: "See you.", provenance: "you" },
      ],
    });
  });

  it.each([
    ["nothing typed", drafted, {}, []],
    ["typed back to the stored text", drafted, { 0: "Old." }, []],
    ["two edits, in order", drafted, { 1: "b", 0: "a" }, [0, 1]],
    ["an empty script with text typed", "", { 0: "hello" }, [0]],
    ["an empty script with nothing typed", "", { 0: "" }, []],
  ])("unsaved segments: %s", (_n, script, drafts, expected) => {
    expect(unsavedSegments(readEpisodeScript(script), drafts)).toEqual(expected);
  });

  it("marks the whole episode as the author's script and keeps every other field", () => {
    const before = episode(drafted);
    const after = episodeWithSegmentsSaved(before, { 0: "x" });
    expect({ ...after, script_json: "" }).toEqual({
      ...before,
      script_json: "",
      state: "script",
      provenance: "you",
    });
  });
});

describe("source books", () => {
  const p = (id: string, project_type: string | null, source_format: string | null = "txt") => ({
    id,
    title: id,
    project_type,
    source_format,
  });
  const projects = [
    p("show", "show"),
    p("web", "book", "web"),
    p("a", "book"),
    p("talk", "conversation"),
    p("b", null),
  ];

  it("offers the other books, none from a web link", () => {
    expect(sourceBookChoices(projects as never, "a").map((x) => x.id)).toEqual(["b"]);
    expect(sourceBookChoices(projects as never).map((x) => x.id)).toEqual(["a", "b"]);
  });

  it.each([
    ["the open book", "b", "b"],
    ["the first book when a show is open", "show", "a"],
    ["the first book with nothing open", null, "a"],
  ])("a new conversation starts from %s", (_n, open, expected) => {
    expect(suggestedSourceBook(sourceBookChoices(projects as never), open)).toBe(expected);
  });

  it("with no book there is nothing to suggest", () => {
    expect(suggestedSourceBook([], "x")).toBe("");
  });
});
