import { describe, expect, it } from "vitest";
import type { DownloadRun } from "../../stores/download-run";
import type { InstallProgress } from "../../stores/games-records";
import { progressBoxView, widgetView } from "./progress-view";

const MIB = 1_048_576;

function rec(over: Partial<InstallProgress>): InstallProgress {
  return {
    phase: "downloading",
    checked_files: 0,
    total_files: 0,
    downloaded_bytes: 0,
    download_total_bytes: 0,
    bytes_per_sec: 0,
    ...over,
  };
}

describe("progressBoxView", () => {
  it.each([
    ["install", "Подготовка…"],
    ["verify", "Проверка файлов…"],
    ["launch", "Подготовка…"],
  ] as const)("before the first record of %s", (busy, text) => {
    expect(progressBoxView(undefined, busy)).toEqual({ pending: true, text });
  });

  it.each<[string, Partial<InstallProgress>, string, string | null, number]>([
    ["checking follows files", { phase: "checking", checked_files: 3, total_files: 12 }, "Проверка файлов 3/12", null, 0.25],
    ["checking with no files", { phase: "checking" }, "Проверка файлов 0/0", null, 0],
    [
      "30 s left rounds up to a minute",
      { downloaded_bytes: 10 * MIB, download_total_bytes: 40 * MIB, bytes_per_sec: MIB, checked_files: 1, total_files: 9 },
      "Загрузка 10.0 МБ из 40.0 МБ",
      "1.0 МБ/с · ~1 мин",
      0.25,
    ],
    ["61 s left is two minutes", { downloaded_bytes: 0, download_total_bytes: 61 * MIB, bytes_per_sec: MIB }, "Загрузка 0 Б из 61.0 МБ", "1.0 МБ/с · ~2 мин", 0],
    ["exactly 1 s left shows only the speed", { downloaded_bytes: 9 * MIB, download_total_bytes: 10 * MIB, bytes_per_sec: MIB }, "Загрузка 9.0 МБ из 10.0 МБ", "1.0 МБ/с", 0.9],
    ["speed 0 shows only the speed", { downloaded_bytes: 0, download_total_bytes: 10 * MIB }, "Загрузка 0 Б из 10.0 МБ", "0 Б/с", 0],
    ["nothing to download", { download_total_bytes: 0 }, "Загрузка 0 Б из 0 Б", "0 Б/с", 0],
    ["finalizing follows files", { phase: "finalizing", checked_files: 4, total_files: 4, downloaded_bytes: 1, download_total_bytes: 9 }, "Завершение…", null, 1],
    ["done", { phase: "done", checked_files: 4, total_files: 4 }, "Готово", null, 1],
    ["done is whole even without files", { phase: "done" }, "Готово", null, 1],
    ["more done than there is stops at the whole", { downloaded_bytes: 12 * MIB, download_total_bytes: 10 * MIB, bytes_per_sec: MIB }, "Загрузка 10.0 МБ из 10.0 МБ", "1.0 МБ/с", 1],
  ])("%s", (_case, over, phase, rate, fraction) => {
    expect(progressBoxView(rec(over), "install")).toEqual({ pending: false, phase, rate, fraction });
  });

  // A resumed install: 142 of 256 MiB were kept from the cancelled run, so
  // the host counts them as done from its first record. This run moves
  // 1 MiB/s; a host that folds the kept bytes into its speed reports far more.
  const resumed = (downloaded: number, hostSpeed: number) =>
    rec({ downloaded_bytes: downloaded * MIB, download_total_bytes: 256 * MIB, bytes_per_sec: hostSpeed, checked_files: 9, total_files: 9 });
  const measured = (speed: number | null): DownloadRun => ({ fromBytes: 142 * MIB, fromAt: 0, speed });

  it.each<[string, InstallProgress, DownloadRun | undefined, string, string, number]>([
    ["first record starts where the files stand", resumed(142, 0), measured(null), "Загрузка 142 МБ из 256 МБ", "0 Б/с", 142 / 256],
    ["this run's speed from the host", resumed(172, MIB), measured(null), "Загрузка 172 МБ из 256 МБ", "1.0 МБ/с · ~2 мин", 172 / 256],
    ["the page's measure wins over a host counting kept bytes", resumed(172, 6 * MIB), measured(MIB), "Загрузка 172 МБ из 256 МБ", "1.0 МБ/с · ~2 мин", 172 / 256],
    ["reaches the whole", resumed(256, MIB), measured(MIB), "Загрузка 256 МБ из 256 МБ", "1.0 МБ/с", 1],
  ])("%s", (_case, record, run, phase, rate, fraction) => {
    expect(progressBoxView(record, "install", run)).toEqual({ pending: false, phase, rate, fraction });
  });
});

describe("widgetView", () => {
  it("is empty without unfinished installs", () => {
    expect(widgetView(new Map())).toBeNull();
    expect(widgetView(new Map([["a", undefined], ["b", rec({ phase: "done" })]]))).toBeNull();
  });

  it("shows the first unfinished game in key order, also for numeric slugs", () => {
    const map = new Map<string, InstallProgress | undefined>([
      ["zeta", undefined],
      ["2048", rec({ phase: "checking", checked_files: 1, total_files: 3 })],
      ["alpha", rec({ downloaded_bytes: 1, download_total_bytes: 2 })],
    ]);
    expect(widgetView(map)?.slug).toBe("2048");
  });

  it.each<[string, Partial<InstallProgress>, string, string | null]>([
    ["downloading by bytes", { downloaded_bytes: MIB, download_total_bytes: 3 * MIB, bytes_per_sec: 2048, checked_files: 9, total_files: 9 }, "33%", "1.0 МБ из 3.0 МБ · 2.0 КБ/с"],
    ["checking by files, no byte line", { phase: "checking", checked_files: 2, total_files: 3, download_total_bytes: 100 }, "67%", null],
    ["downloading nothing falls back to files", { checked_files: 1, total_files: 2 }, "50%", "0 Б из 0 Б · 0 Б/с"],
    ["no totals at all", { phase: "finalizing" }, "0%", null],
  ])("%s", (_case, over, percent, bytes) => {
    const view = widgetView(new Map([["g", rec(over)]]));
    expect(view?.percent).toBe(percent);
    expect(view?.bytes).toBe(bytes);
  });

  it.each<[string, Partial<InstallProgress>, DownloadRun | undefined, string, string]>([
    [
      "a resumed install starts where the files stand",
      { downloaded_bytes: 142 * MIB, download_total_bytes: 256 * MIB },
      { fromBytes: 142 * MIB, fromAt: 0, speed: null },
      "55%",
      "142 МБ из 256 МБ · 0 Б/с",
    ],
    [
      "its speed is this run's",
      { downloaded_bytes: 200 * MIB, download_total_bytes: 256 * MIB, bytes_per_sec: 9 * MIB },
      { fromBytes: 142 * MIB, fromAt: 0, speed: 2 * MIB },
      "78%",
      "200 МБ из 256 МБ · 2.0 МБ/с",
    ],
    ["it reaches the whole", { downloaded_bytes: 256 * MIB, download_total_bytes: 256 * MIB }, undefined, "100%", "256 МБ из 256 МБ · 0 Б/с"],
    ["more done than there is stops at the whole", { downloaded_bytes: 3, download_total_bytes: 2 }, undefined, "100%", "2 Б из 2 Б · 0 Б/с"],
  ])("%s", (_case, over, run, percent, bytes) => {
    const view = widgetView(new Map([["g", rec(over)]]), new Map(run ? [["g", run]] : []));
    expect(view?.percent).toBe(percent);
    expect(view?.bytes).toBe(bytes);
  });
});
