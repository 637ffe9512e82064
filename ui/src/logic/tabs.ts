import type { Project, ProjectType } from "../types";

export type TabId =
  | "projects"
  | "manuscript"
  | "episodes"
  | "voices"
  | "studio"
  | "conversation"
  | "lab"
  | "compliance"
  | "disclosure"
  | "royalties"
  | "export"
  | "feed"
  | "settings";

export interface TabEntry {
  id: TabId;
  label: string;
  icon: string;
}

const tab = (id: TabId, label: string, icon: string): TabEntry => ({ id, label, icon });

const PROJECTS = tab("projects", "Projects", "projects");
const MANUSCRIPT = tab("manuscript", "Manuscript", "manuscript");
const VOICES = tab("voices", "Voices", "voices");
const STUDIO = tab("studio", "Studio", "studio");
const CONVERSATION = tab("conversation", "Conversation", "chat");
const LAB = tab("lab", "Audio Lab", "lab");
const COMPLIANCE = tab("compliance", "Compliance", "compliance");
const EXPORT = tab("export", "Export", "export");
const FEED = tab("feed", "Feed", "feed");

const TABS: Record<ProjectType, TabEntry[]> = {
  show: [
    PROJECTS,
    tab("episodes", "Episodes", "broadcast"),
    VOICES,
    STUDIO,
    LAB,
    tab("disclosure", "Disclosure", "compliance"),
    tab("royalties", "Co-host split", "royalties"),
    FEED,
  ],
  conversation: [PROJECTS, MANUSCRIPT, VOICES, STUDIO, CONVERSATION, LAB, COMPLIANCE, EXPORT, FEED],
  book: [
    PROJECTS,
    MANUSCRIPT,
    VOICES,
    STUDIO,
    CONVERSATION,
    LAB,
    COMPLIANCE,
    tab("royalties", "Royalties", "royalties"),
    EXPORT,
    FEED,
  ],
};

/** The rail's entries for a project type, in rail order; any unknown type gets the book's. */
export function tabsFor(type: string): TabEntry[] {
  return type === "show" || type === "conversation" ? TABS[type] : TABS.book;
}

/** Settings stands at the rail's foot, outside every list. */
export const SETTINGS_TAB = tab("settings", "Settings", "settings");

export const tabTitles: Record<TabId, { title: string; subtitle: string }> = {
  projects: {
    title: "Projects",
    subtitle: "Every book and show you are producing, stored locally.",
  },
  manuscript: {
    title: "Manuscript",
    subtitle: "Import, split and edit chapter structure before generation.",
  },
  episodes: {
    title: "Episodes",
    subtitle: "An ongoing show. Each episode carries its own script and drop date.",
  },
  voices: {
    title: "Voices",
    subtitle: "Record your own voice, or pick one of the included narrators.",
  },
  studio: {
    title: "Studio",
    subtitle: "Generate and audition chapter audio locally — nothing leaves this computer.",
  },
  conversation: {
    title: "Conversation",
    subtitle: "A two-host companion episode, drafted from your chapter text.",
  },
  lab: { title: "Audio Lab", subtitle: "Master and measure to ACX technical loudness targets." },
  compliance: {
    title: "Compliance",
    subtitle: "Platform policy checklist and QC summary for this title.",
  },
  disclosure: {
    title: "Disclosure",
    subtitle: "Podcast disclosure line and AI-synthesis notice for your feed.",
  },
  royalties: {
    title: "Royalties",
    subtitle: "Co-narrator parties, PFH / RS maths and statements.",
  },
  export: {
    title: "Export",
    subtitle: "Write a wide-distribution pack. Proof is in the zip — not an ACX listing.",
  },
  feed: { title: "Feed", subtitle: "Your finished audio as a podcast feed you host and control." },
  settings: { title: "Settings", subtitle: "Set up this computer, and where finished files go." },
};

export const PROJECT_TYPES_KEY = "qlm-project-types";

function isProjectType(v: unknown): v is ProjectType {
  return v === "book" || v === "show" || v === "conversation";
}

function readTypeMap(storage: Storage | undefined): Record<string, unknown> {
  try {
    const raw = storage?.getItem(PROJECT_TYPES_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : {};
    return parsed && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

function localStore(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

/** The stored type when it is a known one, else the type remembered for the id, else "book". */
// The storage is looked at only when the project carries no known type: a list of typed
// projects never opens it (its first use in a page is a slow call into the browser).
export function projectTypeOf(
  project: Pick<Project, "id" | "project_type">,
  storage?: Storage,
): ProjectType {
  if (isProjectType(project.project_type)) return project.project_type;
  const remembered = readTypeMap(storage ?? localStore())[project.id];
  return isProjectType(remembered) ? remembered : "book";
}

export function rememberProjectType(
  id: string,
  type: ProjectType,
  storage: Storage | undefined = localStore(),
): void {
  if (!storage) return;
  const map = readTypeMap(storage);
  map[id] = type;
  try {
    storage.setItem(PROJECT_TYPES_KEY, JSON.stringify(map));
  } catch {
    /* storage full or refused: the back end's own type still applies */
  }
}

/** Where a project is worked on once it opens. */
export function landingTabFor(type: ProjectType): TabId {
  return type === "show" ? "episodes" : type === "conversation" ? "conversation" : "studio";
}

/**
 * The tab once an open ends: where the project is worked on, unless the user chose another
 * tab while it was opening (`atStart` the tab when the open began, `now` the current one).
 */
export function tabAfterOpen(type: ProjectType, atStart: TabId, now: TabId): TabId {
  return now === atStart ? landingTabFor(type) : now;
}

/** Where a freshly created project continues. */
export function tabAfterCreate(type: ProjectType): TabId {
  return type === "show" ? "episodes" : type === "conversation" ? "conversation" : "manuscript";
}
