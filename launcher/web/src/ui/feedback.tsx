// Small status pieces: spinner, loading and empty blocks, progress bar.
import type { ReactNode } from "react";

export function Spinner({ size = 18 }: { size?: number }) {
  return <span className="spinner" style={{ width: size, height: size }} />;
}

export function LoadingState({ label = "Загрузка…" }: { label?: string }) {
  return (
    <div className="empty">
      <Spinner size={28} />
      <div>{label}</div>
    </div>
  );
}

export function EmptyState({ icon, title, children }: { icon?: ReactNode; title: ReactNode; children?: ReactNode }) {
  return (
    <div className="empty">
      {icon}
      <h3>{title}</h3>
      {children !== undefined && children !== null && (
        <div className="muted">{children}</div>
      )}
    </div>
  );
}

// The filled share in per cent, held to 0..100; a missing value is 0.
export function progressPercent(value: number | undefined): number {
  const percent = (value ?? 0) * 100;
  if (!(percent > 0)) return 0;
  return Math.min(100, percent);
}

export function ProgressBar({ value, indeterminate }: { value?: number; indeterminate?: boolean }) {
  return (
    <div className={indeterminate ? "progress indeterminate" : "progress"}>
      <div style={{ width: progressPercent(value) + "%" }} />
    </div>
  );
}
