import type {
  ComponentPropsWithRef,
  ButtonHTMLAttributes,
  ReactNode,
  SelectHTMLAttributes,
  TextareaHTMLAttributes,
} from "react";
import { Icon } from "./Icon";
import type { PillKind } from "../logic/presentation";

export function Pill({
  kind = "neutral",
  dot = false,
  children,
}: {
  kind?: PillKind;
  dot?: boolean;
  children: ReactNode;
}) {
  return (
    <span className={`qlm-pill is-${kind}`}>
      {dot && <span className="qlm-pill-dot" />}
      {children}
    </span>
  );
}

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: "ghost" | "primary" | "quiet";
  icon?: string;
  block?: boolean;
};

export function Button({
  variant = "ghost",
  icon,
  block = false,
  className,
  children,
  type = "button",
  ...rest
}: ButtonProps) {
  const classes = ["qlm-button", `is-${variant}`, block ? "is-block" : "", className ?? ""]
    .filter(Boolean)
    .join(" ");
  return (
    <button type={type} className={classes} {...rest}>
      {icon && <Icon name={icon} size={15} stroke={1.8} />}
      {children}
    </button>
  );
}

export function Panel({
  title,
  action,
  className,
  children,
}: {
  title?: ReactNode;
  action?: ReactNode;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <section className={`qlm-panel${className ? ` ${className}` : ""}`}>
      {(title || action) && (
        <div className="qlm-panel-caption">
          {title ? <h2>{title}</h2> : <span />}
          {action}
        </div>
      )}
      {children}
    </section>
  );
}

export function Field(props: ComponentPropsWithRef<"input">) {
  return (
    <input {...props} className={`qlm-field${props.className ? ` ${props.className}` : ""}`} />
  );
}

export function Select(props: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select {...props} className={`qlm-field${props.className ? ` ${props.className}` : ""}`} />
  );
}

export function TextArea(props: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return (
    <textarea
      {...props}
      className={`qlm-field qlm-textarea${props.className ? ` ${props.className}` : ""}`}
    />
  );
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className="qlm-hint">{children}</p>;
}

/** A labelled control: the label text above the control it names. */
export function Labeled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="qlm-labeled">
      <span className="qlm-label">{label}</span>
      {children}
    </label>
  );
}
