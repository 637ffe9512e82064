import { create } from "zustand";
import type { OpenDialogOptions } from "./types";

// Without a native picker (a plain browser on `--serve`) the open dialog asks
// for the path in the page itself; PathPromptHost draws the request.
export interface PathRequest {
  options: OpenDialogOptions;
  resolve: (path: string | null) => void;
}

interface PathPromptState {
  request: PathRequest | null;
}

export const pathPromptStore = create<PathPromptState>(() => ({ request: null }));

export function askPathInPage(options: OpenDialogOptions): Promise<string | null> {
  return new Promise((resolve) => {
    // A second request supersedes one left open: its caller gets a cancel.
    pathPromptStore.getState().request?.resolve(null);
    pathPromptStore.setState({
      request: {
        options,
        resolve: (path) => {
          pathPromptStore.setState({ request: null });
          resolve(path);
        },
      },
    });
  });
}
