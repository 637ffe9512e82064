import { describe, expect, it } from "vitest";
import {
  chapterSignature,
  chapterWord,
  chaptersToMaster,
  chaptersToNarrate,
  firstManuscriptPath,
  generateAllLabel,
  isRevoice,
  isWebSource,
  levelBarHeight,
  librarySentence,
  looksLikeLink,
  percent,
  pillKind,
  projectChipLine,
  setupCue,
  playClock,
  transportItem,
  transportLabel,
} from "./presentation";
import type { Chapter, ModelStatus, StudioLibrary } from "../types";

describe("pillKind", () => {
  it.each([
    ["qc_pass", "pass"],
    ["Mastered", "pass"],
    ["READY", "pass"],
    ["qc_fail", "fail"],
    ["Blocked by policy", "fail"],
    ["draft", "warn"],
    ["Review required", "warn"],
    ["pending", "warn"],
    ["generating", "info"],
    ["Working", "info"],
    ["split", "neutral"],
    ["", "neutral"],
    // first rule wins: "generated" is a pass although it contains no fail word
    ["generated", "pass"],
    // "passed" and "failed" both present: pass is tested first
    ["passed after failed take", "pass"],
  ])("%s → %s", (status, kind) => {
    expect(pillKind(status)).toBe(kind);
  });
});

describe("looksLikeLink", () => {
  it.each([
    ["example.com/a", true],
    ["  https://site.org/essay  ", true],
    ["a.b", false], // only 3 characters
    ["a.bc", true],
    ["no dots here", false],
    ["has space.com x", false],
    ["nodot", false],
    ["", false],
  ])("%j → %s", (text, expected) => {
    expect(looksLikeLink(text)).toBe(expected);
  });
});

describe("isWebSource", () => {
  it.each([
    [{ source_format: "web" }, true],
    [{ source_format: "Web" }, false],
    [{ source_format: "epub" }, false],
    [{ source_format: null }, false],
    [null, false],
  ])("%j → %s", (project, expected) => {
    expect(isWebSource(project)).toBe(expected);
  });
});

it("chapterWord pluralises all but one", () => {
  expect([0, 1, 2].map(chapterWord)).toEqual(["0 chapters", "1 chapter", "2 chapters"]);
});

describe("narration state", () => {
  const ch = (id: string, voice: string | null, raw: string | null, audioVoice: string | null) => ({
    id,
    voice_id: voice,
    audio_raw_path: raw,
    audio_voice_id: audioVoice,
  });
  const chapters = [
    ch("fresh", null, null, null),
    ch("same", null, "/a.wav", "narr"),
    ch("revoice", null, "/b.wav", "old"),
    ch("own-voice", "own", "/c.wav", "own"),
    ch("own-revoice", "own", "/d.wav", "narr"),
    ch("no-audio-voice", null, "/e.wav", null),
  ];

  it("narrates what has no recording and what was recorded in another voice", () => {
    expect(chaptersToNarrate(chapters, "narr").map((c) => c.id)).toEqual([
      "fresh",
      "revoice",
      "own-revoice",
    ]);
  });

  it("without a narrator only chapters without a recording (or with their own new voice) count", () => {
    expect(chaptersToNarrate(chapters, "").map((c) => c.id)).toEqual(["fresh", "own-revoice"]);
    expect(isRevoice(ch("x", null, "/x.wav", "old"), "")).toBe(false);
  });

  it("masters what has no master", () => {
    expect(
      chaptersToMaster([
        { id: "a", audio_master_path: null },
        { id: "b", audio_master_path: "/b.mp3" },
      ]).map((c) => c.id),
    ).toEqual(["a"]);
  });
});

describe("generateAllLabel", () => {
  it.each([
    [0, 0, 0, undefined, "Generate all chapters"],
    [5, 5, 0, "Slate", "Generate all chapters"],
    [5, 0, 0, undefined, "All chapters generated"],
    [5, 1, 0, undefined, "Generate 1 remaining chapter"],
    [5, 3, 0, "Slate", "Generate 3 remaining chapters"],
    [5, 2, 2, "Slate", "Re-narrate 2 chapters in Slate"],
    [5, 1, 1, undefined, "Re-narrate 1 chapter"],
    [5, 3, 1, "Slate", "Narrate 3 chapters in Slate"],
    [5, 5, 2, null, "Narrate 5 chapters"],
  ])("(%i total, %i to narrate, %i revoiced, %s)", (total, toNarrate, revoiced, voice, label) => {
    expect(generateAllLabel(total, toNarrate, revoiced, voice)).toBe(label);
  });
});

describe("librarySentence", () => {
  const lib = (over: Partial<StudioLibrary>): StudioLibrary => ({
    lexicon: [],
    cast: [],
    qc_history: [],
    consent: [],
    lock_in_note: "",
    ...over,
  });
  const row = (failed: string[]) =>
    ({ failed_names: failed, chapter_id: "c", project_title: "", chapter_title: "" }) as never;
  const tail = ". You do not re-teach names, which names failed, or re-record permission.";

  it.each([
    ["empty library", lib({}), "next", null],
    [
      "unconsented voices only count as nothing",
      lib({ consent: [{ voice_id: "v", voice_name: "V", consent_confirmed_at: null }] }),
      "next",
      null,
    ],
    [
      "one of each, no failures",
      lib({
        lexicon: [{ id: "1", word: "a", ipa_or_respell: "b" }],
        cast: [{ id: "1", speaker: "N", voice_id: "v", voice_name: "V" }],
        consent: [{ voice_id: "v", voice_name: "V", consent_confirmed_at: "t" }],
        qc_history: [row([])],
      }),
      "next",
      "1 name, 1 default voice, 1 consented voice, 1 manuscript check from this computer apply to the next book" +
        tail,
    ],
    [
      "failed names from the library's own list beat the check count",
      lib({ qc_history: [row(["X"]), row([])], failed_names: ["A", "B"] }),
      "this",
      "2 names that failed last time from this computer apply to this book" + tail,
    ],
    [
      "failed names summed over the history when the library has no list",
      lib({
        lexicon: [
          { id: "1", word: "a", ipa_or_respell: "b" },
          { id: "2", word: "c", ipa_or_respell: "d" },
        ],
        qc_history: [row(["X"]), row(["Y", "Z"])],
      }),
      "this",
      "2 names, 3 names that failed last time from this computer apply to this book" + tail,
    ],
    [
      "one thing alone applies",
      lib({ lexicon: [{ id: "1", word: "a", ipa_or_respell: "b" }] }),
      "next",
      "1 name from this computer applies to the next book" + tail,
    ],
    [
      "one failed name alone applies",
      lib({ qc_history: [row(["X"])] }),
      "this",
      "1 name that failed last time from this computer applies to this book" + tail,
    ],
    [
      "an empty failed list counts as none",
      lib({ qc_history: [row(["X"]), row([])], failed_names: [] }),
      "next",
      "2 manuscript checks from this computer apply to the next book" + tail,
    ],
  ] as const)("%s", (_name, library, which, expected) => {
    expect(librarySentence(library, which)).toBe(expected);
  });

  it("yields nothing without a library", () => {
    expect(librarySentence(null, "next")).toBeNull();
  });
});

describe("setupCue", () => {
  const m = (over: Partial<ModelStatus>): ModelStatus =>
    ({
      ffmpeg_available: true,
      supports_cloning: false,
      neural_engine_installed: false,
      engine_starting: false,
      ...over,
    }) as ModelStatus;
  it.each([
    ["no status yet", null, null],
    [
      "no audio engine",
      m({ ffmpeg_available: false, supports_cloning: true }),
      "fail|Audio engine unavailable|Open Settings",
    ],
    ["engine not installed", m({}), "warn|Your own voice is off|Set it up"],
    [
      "installed and starting",
      m({ neural_engine_installed: true, engine_starting: true }),
      "warn|Your own voice is off|Starting…",
    ],
    [
      "installed, not starting",
      m({ neural_engine_installed: true }),
      "warn|Your own voice is off|Restarting…",
    ],
    ["cloning works", m({ supports_cloning: true }), null],
  ])("%s", (_name, status, expected) => {
    const cue = setupCue(status);
    expect(cue && `${cue.kind}|${cue.title}|${cue.detail}`).toBe(expected);
  });
});

describe("frame texts", () => {
  it.each([
    [null, "book", 0, "Select or create a project"],
    [{ author: "" }, "book", 0, "Unknown · — chapters"],
    [{ author: "Ada" }, "book", 12, "Ada · 12 chapters"],
    [{ author: "Ada" }, "book", 1, "Ada · 1 chapter"],
    [{ author: "Ada" }, "book", 0, "Ada · — chapters"],
    [{ author: "Ada" }, "show", 12, "Ada · podcast show"],
    [{ author: "Ada" }, "conversation", 3, "Ada · conversation"],
  ] as const)("chip line for %j (%s, %i chapters)", (project, type, n, line) => {
    expect(projectChipLine(project, type, n)).toBe(line);
  });

  it.each([
    [null, [], null, "Ready to audition"],
    [{ title: "Book" }, [], null, "Book"],
    [{ title: "Book" }, [{ title: "One" }, { title: "Two" }], null, "Book · One"],
    [{ title: "Book" }, [{ title: "One" }, { title: "Two" }], { title: "Two" }, "Book · Two"],
  ])("transport label %#", (project, chapters, item, label) => {
    expect(transportLabel(project, chapters, item)).toBe(label);
  });

  describe("what the transport plays", () => {
    const ch = (title: string, raw: string | null, master: string | null = null) => ({
      title,
      audio_raw_path: raw,
      audio_master_path: master,
    });
    const ep = (title: string, audio_path: string | null) => ({ title, audio_path });
    it.each([
      ["a book with nothing recorded", "book", [ch("One", null)], [], null, null],
      [
        "a book: the first recorded chapter, its master first",
        "book",
        [ch("One", null), ch("Two", "/a/2.wav", "/m/2.mp3"), ch("Three", "/a/3.wav")],
        [],
        null,
        { title: "Two", path: "/m/2.mp3" },
      ],
      [
        "a show: the selected episode",
        "show",
        [],
        [ep("E1", "/e/1.mp3"), ep("E2", "/e/2.mp3")],
        ep("E2", "/e/2.mp3"),
        { title: "E2", path: "/e/2.mp3" },
      ],
      [
        "a show whose selected episode has no audio: the first that has",
        "show",
        [],
        [ep("E1", null), ep("E2", "/e/2.mp3")],
        ep("E1", null),
        { title: "E2", path: "/e/2.mp3" },
      ],
      ["a show without audio", "show", [ch("One", "/a/1.wav")], [ep("E1", null)], null, null],
    ] as const)("%s", (_n, type, chapters, episodes, selected, expected) => {
      expect(transportItem(type, [...chapters], [...episodes], selected)).toEqual(expected);
    });

    it.each([
      [0, "0:00"],
      [61.9, "1:01"],
      [Number.NaN, "0:00"],
      [Infinity, "0:00"],
    ])("clock of %d is %s", (s, text) => expect(playClock(s)).toBe(text));
  });

  it("level bars follow 8 + (i × 17 mod 20)", () => {
    expect([0, 1, 2, 63].map(levelBarHeight)).toEqual([8, 25, 22, 19]);
  });
});

describe("small helpers", () => {
  it.each([
    [0.125, 13],
    [0.5, 50],
    [0.004, 0],
    [0.005, 1],
    [1, 100],
  ])("percent(%f) = %i, halves up", (fraction, p) => {
    expect(percent(fraction)).toBe(p);
  });

  it.each([
    [["/a/cover.jpg", "/a/Book.EPUB", "/a/notes.txt"], "/a/Book.EPUB"],
    [["/a/x.Md"], "/a/x.Md"],
    [["/a/x.pdf.zip", "/a/y.docx"], "/a/y.docx"],
    [["/a/x.jpg"], null],
    [[], null],
  ])("first manuscript among %j", (paths, expected) => {
    expect(firstManuscriptPath(paths)).toBe(expected);
  });

  it("chapter signature changes with state and audio, with empty text for missing paths", () => {
    const base: Pick<Chapter, "id" | "state" | "audio_raw_path" | "audio_master_path"> = {
      id: "c",
      state: "split",
      audio_raw_path: null,
      audio_master_path: null,
    };
    expect(chapterSignature([base, { ...base, id: "d", audio_raw_path: "/r.wav" }])).toBe(
      "c:split::|d:split:/r.wav:",
    );
  });
});
