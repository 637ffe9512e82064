import { useEffect, useId, useRef, type KeyboardEvent, type ReactNode } from "react";

// What can take focus inside a dialog, in document order.
const FOCUSABLE = [
  "a[href]",
  "button:not(:disabled)",
  "input:not(:disabled)",
  "select:not(:disabled)",
  "textarea:not(:disabled)",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest("[inert]"),
  );
}

export interface DialogProps {
  /** The heading; it names the dialog for assistive technology. */
  title: ReactNode;
  /** The line under the heading. */
  description?: ReactNode;
  /** A failure of the dialog's own action, shown inside it (the page banner is behind the backdrop). */
  error?: string | null;
  /** Escape and Cancel: closes the dialog. */
  onClose: () => void;
  /** Enter in a field, and the foot's submit button. */
  onSubmit: () => void;
  /** The foot: a hint and the buttons; the primary one should be `type="submit"`. */
  foot: ReactNode;
  narrow?: boolean;
  children: ReactNode;
}

/**
 * The one modal dialog every screen uses. While it is open: focus starts inside it
 * (the element marked `data-autofocus`, else the first field), Tab and Shift+Tab stay
 * inside, Escape closes it, Enter in a field submits it; when it closes, focus goes back
 * to what had it before (the button that opened it).
 */
export function Dialog({
  title,
  description,
  error,
  onClose,
  onSubmit,
  foot,
  narrow = false,
  children,
}: DialogProps) {
  const root = useRef<HTMLFormElement>(null);
  const titleId = useId();
  const descriptionId = useId();

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const box = root.current;
    if (box) {
      const first =
        box.querySelector<HTMLElement>("[data-autofocus]") ??
        box.querySelector<HTMLElement>("input, select, textarea") ??
        focusables(box)[0];
      first?.focus();
    }
    // Focus that lands outside (a click on the backdrop, a script) comes back in.
    const keepInside = (e: FocusEvent) => {
      const target = e.target as Node | null;
      if (box && target && !box.contains(target)) focusables(box)[0]?.focus();
    };
    document.addEventListener("focusin", keepInside);
    return () => {
      document.removeEventListener("focusin", keepInside);
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLFormElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== "Tab" || !root.current) return;
    const list = focusables(root.current);
    if (list.length === 0) return;
    const first = list[0];
    const last = list[list.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className="qlm-backdrop"
      // A click beside the dialog must not take focus out of it.
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) e.preventDefault();
      }}
    >
      <form
        ref={root}
        className={`qlm-dialog${narrow ? " is-narrow" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        noValidate
        onKeyDown={onKeyDown}
        onSubmit={(e) => {
          e.preventDefault();
          onSubmit();
        }}
      >
        <div className="qlm-dialog-head">
          <h2 id={titleId}>{title}</h2>
          {description && <p id={descriptionId}>{description}</p>}
        </div>
        {error && (
          <div className="qlm-banner is-in-dialog" role="alert">
            <span className="qlm-banner-text">{error}</span>
          </div>
        )}
        <div className="qlm-dialog-body">{children}</div>
        <div className="qlm-dialog-foot">{foot}</div>
      </form>
    </div>
  );
}
