// Form controls: the labelled field, inputs and the switch row.
import type { InputHTMLAttributes, ReactNode, SelectHTMLAttributes, TextareaHTMLAttributes } from "react";

export function Field({
  label,
  hint,
  error,
  children,
}: {
  label?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  children?: ReactNode;
}) {
  const given = (value: ReactNode) => value !== undefined && value !== null && value !== false && value !== "";
  return (
    <label className="field">
      {given(label) && <span>{label}</span>}
      {children}
      {given(error) ? <em className="error">{error}</em> : given(hint) ? <em className="hint">{hint}</em> : null}
    </label>
  );
}

export function Input({ className = "", ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input {...rest} className={"input " + className} />;
}

export function TextArea({ className = "", ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea {...rest} className={"textarea " + className} />;
}

export function Select({ className = "", ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return <select {...rest} className={"select " + className} />;
}

export function Toggle({
  checked,
  onChange,
  label,
  hint,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: ReactNode;
  hint?: ReactNode;
}) {
  return (
    <label className="row between toggle">
      <div className="col gap-xs">
        <span className="semibold">{label}</span>
        {hint !== undefined && hint !== null && <span className="small faint">{hint}</span>}
      </div>
      <span className="switch">
        <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
        <span />
      </span>
    </label>
  );
}
