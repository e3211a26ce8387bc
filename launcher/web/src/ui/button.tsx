import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Spinner } from "./feedback";

export type ButtonVariant = "default" | "primary" | "ghost" | "danger" | "green" | "cyan";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: "sm" | "lg";
  loading?: boolean;
  icon?: ReactNode;
  block?: boolean;
}

export function buttonClass({
  variant = "default",
  size,
  block,
  iconOnly,
  className = "",
}: {
  variant?: ButtonVariant;
  size?: string;
  block?: boolean;
  iconOnly: boolean;
  className?: string;
}): string {
  return ["btn", variant === "default" ? "" : variant, size ?? "", block ? "block" : "", iconOnly ? "icon" : "", className]
    .filter(Boolean)
    .join(" ");
}

export function Button({ variant, size, loading, icon, block, className, children, disabled, ...rest }: ButtonProps) {
  const iconOnly = icon !== undefined && icon !== null && (children === undefined || children === null);
  return (
    <button
      {...rest}
      className={buttonClass({ variant, size, block, iconOnly, className })}
      disabled={Boolean(disabled || loading)}
    >
      {loading ? <Spinner size={16} /> : icon}
      {children}
    </button>
  );
}

// An action shown by its icon alone, named by `label` (tooltip and accessible name).
export function IconButton({ label, ...rest }: Omit<ButtonProps, "title" | "aria-label" | "children"> & { label: string }) {
  return <Button variant="ghost" title={label} aria-label={label} {...rest} />;
}
