// This run's download speed, measured by the page from the host's progress
// records. A resumed install counts the bytes it kept from an earlier run
// among its downloaded bytes, and a host may fold them into its own speed
// figure too; the page measures from the first record of the download phase,
// so only what this run moved counts.
import type { InstallProgress } from "./games-records";

export interface DownloadRun {
  // The downloaded bytes of the run's first record, and when it came (ms).
  fromBytes: number;
  fromAt: number;
  // Bytes per second since then; null until a second has passed.
  speed: number | null;
}

// Shorter spans measure the host's batching more than the transfer.
const MEASURE_AFTER_MS = 1000;

// The run after `record` came at `at` (ms of a monotonic clock). A record
// outside the download phase ends the run: an install that asks for a new
// link checks its files again and downloads from where they stand then.
export function nextRun(run: DownloadRun | undefined, record: InstallProgress, at: number): DownloadRun | undefined {
  if (record.phase !== "downloading") return undefined;
  if (!run || record.downloaded_bytes < run.fromBytes || at < run.fromAt) {
    return { fromBytes: record.downloaded_bytes, fromAt: at, speed: null };
  }
  const elapsed = at - run.fromAt;
  if (elapsed < MEASURE_AFTER_MS) return run;
  return { ...run, speed: ((record.downloaded_bytes - run.fromBytes) * 1000) / elapsed };
}

// The speed to show and to reckon the time left with: the page's own
// measure once it has one, the host's figure before that.
export function runSpeed(record: InstallProgress, run: DownloadRun | undefined): number {
  return run?.speed ?? record.bytes_per_sec;
}
