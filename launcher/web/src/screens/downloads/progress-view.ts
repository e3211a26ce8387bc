// Texts and fractions of the install progress box and the downloads widget.
// A resumed install counts the bytes it kept among the downloaded ones, so
// the bar starts where the files stand; the time left comes from this run's
// speed (see stores/download-run.ts).
import { formatBytes, formatSpeed } from "../../format/format";
import { runSpeed, type DownloadRun } from "../../stores/download-run";
import type { Busy, InstallProgress } from "../../stores/games-records";

export type BoxView =
  | { pending: true; text: string }
  | { pending: false; phase: string; rate: string | null; fraction: number };

// A host never reports more done than there is to do; should one, the texts
// and the bar stop at the whole.
function doneBytes(p: InstallProgress): number {
  return Math.min(p.downloaded_bytes, p.download_total_bytes);
}

function clampFraction(value: number): number {
  return Math.min(1, Math.max(0, value));
}

function phaseText(p: InstallProgress): string {
  switch (p.phase) {
    case "checking":
      return "Проверка файлов " + p.checked_files + "/" + p.total_files;
    case "downloading":
      return "Загрузка " + formatBytes(doneBytes(p)) + " из " + formatBytes(p.download_total_bytes);
    case "finalizing":
      return "Завершение…";
    case "done":
      return "Готово";
  }
}

export function progressBoxView(p: InstallProgress | undefined, busy: Busy | undefined, run?: DownloadRun): BoxView {
  if (!p) return { pending: true, text: busy === "verify" ? "Проверка файлов…" : "Подготовка…" };
  const downloading = p.phase === "downloading";
  let fraction = 1;
  if (downloading) fraction = doneBytes(p) / Math.max(1, p.download_total_bytes);
  else if (p.phase !== "done") fraction = p.checked_files / Math.max(1, p.total_files);
  let rate: string | null = null;
  if (downloading) {
    const speed = runSpeed(p, run);
    const left = speed > 0 ? (p.download_total_bytes - doneBytes(p)) / speed : 0;
    rate = formatSpeed(speed);
    if (left > 1) rate += " · ~" + Math.ceil(left / 60) + " мин";
  }
  return { pending: false, phase: phaseText(p), rate, fraction: clampFraction(fraction) };
}

export interface WidgetView {
  slug: string;
  fraction: number;
  percent: string;
  bytes: string | null;
}

// The first unfinished install in the order the games first got a record.
export function widgetView(
  progress: ReadonlyMap<string, InstallProgress | undefined>,
  runs: ReadonlyMap<string, DownloadRun> = new Map(),
): WidgetView | null {
  for (const [slug, p] of progress) {
    if (!p || p.phase === "done") continue;
    const downloading = p.phase === "downloading";
    let fraction = 0;
    if (downloading && p.download_total_bytes !== 0) fraction = doneBytes(p) / p.download_total_bytes;
    else if (p.total_files !== 0) fraction = p.checked_files / p.total_files;
    fraction = clampFraction(fraction);
    const bytes = downloading
      ? formatBytes(doneBytes(p)) +
        " из " +
        formatBytes(p.download_total_bytes) +
        " · " +
        formatSpeed(runSpeed(p, runs.get(slug)))
      : null;
    return { slug, fraction, percent: Math.round(fraction * 100) + "%", bytes };
  }
  return null;
}
