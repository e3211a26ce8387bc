// Texts and fractions of the install progress box and the downloads widget.
import { formatBytes, formatSpeed } from "../../format/format";
import type { Busy, InstallProgress } from "../../stores/games-records";

export type BoxView =
  | { pending: true; text: string }
  | { pending: false; phase: string; rate: string | null; fraction: number };

function phaseText(p: InstallProgress): string {
  switch (p.phase) {
    case "checking":
      return "Проверка файлов " + p.checked_files + "/" + p.total_files;
    case "downloading":
      return "Загрузка " + formatBytes(p.downloaded_bytes) + " из " + formatBytes(p.download_total_bytes);
    case "finalizing":
      return "Завершение…";
    case "done":
      return "Готово";
  }
}

export function progressBoxView(p: InstallProgress | undefined, busy: Busy | undefined): BoxView {
  if (!p) return { pending: true, text: busy === "verify" ? "Проверка файлов…" : "Подготовка…" };
  const downloading = p.phase === "downloading";
  const fraction = downloading
    ? p.downloaded_bytes / Math.max(1, p.download_total_bytes)
    : p.checked_files / Math.max(1, p.total_files);
  let rate: string | null = null;
  if (downloading) {
    const left = p.bytes_per_sec > 0 ? (p.download_total_bytes - p.downloaded_bytes) / p.bytes_per_sec : 0;
    rate = formatSpeed(p.bytes_per_sec);
    if (left > 1) rate += " · ~" + Math.ceil(left / 60) + " мин";
  }
  return { pending: false, phase: phaseText(p), rate, fraction };
}

export interface WidgetView {
  slug: string;
  fraction: number;
  percent: string;
  bytes: string | null;
}

// The first unfinished install in the order the games first got a record.
export function widgetView(progress: ReadonlyMap<string, InstallProgress | undefined>): WidgetView | null {
  for (const [slug, p] of progress) {
    if (!p || p.phase === "done") continue;
    const downloading = p.phase === "downloading";
    let fraction = 0;
    if (downloading && p.download_total_bytes !== 0) fraction = p.downloaded_bytes / p.download_total_bytes;
    else if (p.total_files !== 0) fraction = p.checked_files / p.total_files;
    const bytes = downloading
      ? formatBytes(p.downloaded_bytes) + " из " + formatBytes(p.download_total_bytes) + " · " + formatSpeed(p.bytes_per_sec)
      : null;
    return { slug, fraction, percent: Math.round(fraction * 100) + "%", bytes };
  }
  return null;
}
