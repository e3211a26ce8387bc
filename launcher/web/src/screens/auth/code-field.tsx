import type { ComponentProps } from "react";
import { Input } from "../../ui/kit";

// Keeps the decimal digits of a typed or pasted text, at most six.
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}

type CodeFieldProps = Omit<ComponentProps<typeof Input>, "value" | "onChange"> & {
  value: string;
  onChange: (code: string) => void;
};

// A six-digit code from an e-mail: digits only, numeric keyboard, monospace.
export function CodeField({ value, onChange, className, ...rest }: CodeFieldProps) {
  return (
    <Input
      {...rest}
      className={"mono code-field " + (className ?? "")}
      inputMode="numeric"
      autoComplete="one-time-code"
      value={value}
      onChange={(event) => onChange(codeDigits(event.target.value))}
    />
  );
}
