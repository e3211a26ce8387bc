import { describe, expect, it } from "vitest";
import { nextRun, runSpeed, type DownloadRun } from "./download-run";
import type { InstallProgress } from "./games-records";

const MIB = 1_048_576;

function rec(phase: InstallProgress["phase"], downloaded: number, hostSpeed = 0): InstallProgress {
  return {
    phase,
    checked_files: 3,
    total_files: 3,
    downloaded_bytes: downloaded,
    download_total_bytes: 256 * MIB,
    bytes_per_sec: hostSpeed,
  };
}

const run = (fromBytes: number, fromAt: number, speed: number | null = null): DownloadRun => ({ fromBytes, fromAt, speed });

describe("nextRun", () => {
  it.each<[string, DownloadRun | undefined, InstallProgress, number, DownloadRun | undefined]>([
    ["checking has no run", undefined, rec("checking", 0), 0, undefined],
    ["the first download record starts one at the kept bytes", undefined, rec("downloading", 142 * MIB), 500, run(142 * MIB, 500)],
    ["under a second nothing is measured", run(142 * MIB, 500), rec("downloading", 143 * MIB), 1400, run(142 * MIB, 500)],
    ["after it, only this run's bytes count", run(142 * MIB, 500), rec("downloading", 146 * MIB), 2500, run(142 * MIB, 500, 2 * MIB)],
    ["a stalled run measures 0", run(142 * MIB, 500, 2 * MIB), rec("downloading", 142 * MIB), 9500, run(142 * MIB, 500, 0)],
    ["fewer bytes than at the start begin a new run", run(142 * MIB, 500, MIB), rec("downloading", 10 * MIB), 9000, run(10 * MIB, 9000)],
    ["finalizing ends the run", run(142 * MIB, 500, MIB), rec("finalizing", 256 * MIB), 9000, undefined],
    ["a new check ends it too", run(142 * MIB, 500, MIB), rec("checking", 150 * MIB), 9000, undefined],
  ])("%s", (_case, before, record, at, after) => {
    expect(nextRun(before, record, at)).toEqual(after);
  });

  it("an older host that counts only this run's bytes is measured the same way", () => {
    let current = nextRun(undefined, rec("downloading", 0), 0);
    current = nextRun(current, rec("downloading", 3 * MIB), 3000);
    expect(current?.speed).toBe(MIB);
  });
});

describe("runSpeed", () => {
  it.each<[string, DownloadRun | undefined, number]>([
    ["no run: the host's figure", undefined, 7],
    ["nothing measured yet: the host's figure", run(0, 0), 7],
    ["the page's measure once there is one", run(0, 0, 3), 3],
    ["a measured standstill", run(0, 0, 0), 0],
  ])("%s", (_case, current, speed) => {
    expect(runSpeed(rec("downloading", 0, 7), current)).toBe(speed);
  });
});
