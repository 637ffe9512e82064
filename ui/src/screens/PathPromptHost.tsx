import { useState } from "react";
import { Dialog } from "../components/Dialog";
import { Button, Field, Hint } from "../components/ui";
import { pathPromptStore } from "../pathPrompt";

/** The in-page stand-in for the native open dialog: the user types the path. */
export function PathPromptHost() {
  const request = pathPromptStore((s) => s.request);
  const [path, setPath] = useState("");
  // Each new request starts with an empty field: reset while rendering, not in an
  // effect, so the old path is never drawn under the new question.
  const [shownRequest, setShownRequest] = useState(request);
  if (shownRequest !== request) {
    setShownRequest(request);
    setPath("");
  }
  if (!request) return null;
  const { options } = request;
  const what = options.directory ? "folder" : "file";
  const extensions = (options.filters ?? []).flatMap((f) => f.extensions.map((e) => `.${e}`));

  return (
    <Dialog
      narrow
      title={options.title || `Choose a ${what}`}
      description={`Type the full path of the ${what} on this computer.`}
      onClose={() => request.resolve(null)}
      onSubmit={() => request.resolve(path.trim() === "" ? null : path.trim())}
      foot={
        <>
          <span />
          <div className="qlm-row-actions">
            <Button variant="quiet" onClick={() => request.resolve(null)}>
              Cancel
            </Button>
            <Button variant="primary" type="submit">
              Choose
            </Button>
          </div>
        </>
      }
    >
      <Field
        aria-label={`Path of the ${what}`}
        value={path}
        placeholder={options.directory ? "/home/you/Audiobooks" : "/home/you/Documents/book.epub"}
        onChange={(e) => setPath(e.target.value)}
      />
      {extensions.length > 0 && <Hint>{extensions.join(", ")}</Hint>}
    </Dialog>
  );
}
