import { describe, expect, it } from "vitest";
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
  ])("%s", (_case, over, phase, rate, fraction) => {
    expect(progressBoxView(rec(over), "install")).toEqual({ pending: false, phase, rate, fraction });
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
});
