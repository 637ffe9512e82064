// Dialogs and forms whose fields outlive the screen that shows them.
import { api } from "../api";
import { sourceBookChoices, suggestedSourceBook } from "../logic/podcast";
import { rememberProjectType, tabAfterCreate } from "../logic/tabs";
import type { ProjectType } from "../types";
import type { SliceCreator } from "./slice";

export interface NewProjectForm {
  open: boolean;
  title: string;
  author: string;
  type: ProjectType;
  /** The book a conversation is drawn from ("" for none). */
  sourceBookId: string;
  /** Why the last create failed, shown inside the dialog; null when it did not. */
  error: string | null;
}

export interface LinkForm {
  open: boolean;
  text: string;
}

export interface ExportAcks {
  acxPolicy: boolean;
  qcFailures: boolean;
  partialBook: boolean;
}

export interface RoyaltyForm {
  name: string;
  contract_type: string;
  split_percent: number;
  pfh_rate: number;
}

export interface FormsData {
  newProject: NewProjectForm;
  linkForm: LinkForm;
  acks: ExportAcks;
  royaltyForm: RoyaltyForm;
  /** What the back end warned of when the last party was added (splits over 100 %). */
  royaltyWarning: { projectId: string; text: string } | null;
}

export interface FormsSlice extends FormsData {
  setNewProject: (patch: Partial<NewProjectForm>) => void;
  setLinkForm: (patch: Partial<LinkForm>) => void;
  setAcks: (patch: Partial<ExportAcks>) => void;
  setRoyaltyForm: (patch: Partial<RoyaltyForm>) => void;
  setRoyaltyWarning: (warning: { projectId: string; text: string } | null) => void;
  /** Opens the new-project dialog with a fresh studio library for its foot line. */
  openNewProjectDialog: () => void;
  /** Closes it as Cancel does: the fields stay for the next time, the error goes. */
  closeNewProjectDialog: () => void;
  /**
   * Creates the project the dialog describes ("Untitled" without a title), opens
   * it and lands on its first screen. A refusal keeps the dialog and its fields
   * and shows inside it, where the user is looking.
   */
  createProject: () => Promise<void>;
}

export const formsData: FormsData = {
  newProject: { open: false, title: "", author: "", type: "book", sourceBookId: "", error: null },
  linkForm: { open: false, text: "" },
  acks: { acxPolicy: false, qcFailures: false, partialBook: false },
  royaltyForm: { name: "", contract_type: "PFH", split_percent: 0, pfh_rate: 250 },
  royaltyWarning: null,
};

export const createFormsSlice: SliceCreator<FormsSlice> = (set, get) => ({
  ...formsData,
  setNewProject: (patch) => set((s) => ({ newProject: { ...s.newProject, ...patch } })),
  setLinkForm: (patch) => set((s) => ({ linkForm: { ...s.linkForm, ...patch } })),
  setAcks: (patch) => set((s) => ({ acks: { ...s.acks, ...patch } })),
  setRoyaltyForm: (patch) => set((s) => ({ royaltyForm: { ...s.royaltyForm, ...patch } })),
  setRoyaltyWarning: (royaltyWarning) => set({ royaltyWarning }),

  openNewProjectDialog: () => {
    get().reloadLibrary();
    const books = sourceBookChoices(get().projects);
    get().setNewProject({
      open: true,
      error: null,
      sourceBookId: suggestedSourceBook(books, get().project?.id ?? null),
    });
  },

  closeNewProjectDialog: () => get().setNewProject({ open: false, error: null }),

  createProject: () =>
    get().runAction(
      "Creating project",
      async () => {
        get().setNewProject({ error: null });
        const form = get().newProject;
        // Only a conversation is drawn from a book chosen here.
        const source = form.type === "conversation" && form.sourceBookId ? form.sourceBookId : null;
        const created = await api.createProject(
          form.title || "Untitled",
          form.author,
          form.type,
          source,
        );
        rememberProjectType(created.id, form.type);
        await get().refreshProjects();
        await get().selectProject(created.id);
        get().setNewProject({ open: false, title: "", author: "" });
        get().reloadLibrary();
        get().setTab(tabAfterCreate(form.type));
      },
      { onError: (text) => get().setNewProject({ error: text }) },
    ),
});
