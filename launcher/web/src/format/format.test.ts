import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { Presence } from "../api/types";
import { formatBytes, formatDate, formatPrice, formatSpeed, presenceText, timeAgo } from "./format";

// A fixed clock in a fixed zone; expectations come from Intl itself, so the
// platform's spacing (a no-break space between digit groups) is its own.
// The zone is set before the tables below are built (Node reads TZ anew).
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const zone = env.TZ;
env.TZ = "Asia/Yekaterinburg";
const NOW = new Date("2024-03-15T12:00:00Z");
beforeAll(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterAll(() => {
  vi.useRealTimers();
  if (zone === undefined) delete env.TZ;
  else env.TZ = zone;
});

const dateOnly = (d: Date) => d.toLocaleDateString("ru-RU", { day: "numeric", month: "long", year: "numeric" });
const ago = (seconds: number) => new Date(NOW.getTime() - seconds * 1000).toISOString();

describe("formatBytes and formatSpeed", () => {
  it.each<[unknown, string]>([
    [0, "0 Б"],
    [1023, "1023 Б"],
    [1536, "1.5 КБ"],
    [102_349, "100.0 КБ"],
    [1_048_575, "1024 КБ"],
    [1_048_576, "1.0 МБ"],
    [157_286_400, "150 МБ"],
    [2 * 1024 ** 5, "2048 ТБ"],
    [-1, "\u2014"],
    [Infinity, "\u2014"],
    [NaN, "\u2014"],
    ["1024", "\u2014"],
  ])("%s → %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
    expect(formatSpeed(bytes)).toBe(text + "/с");
  });
});

describe("formatDate", () => {
  const march5 = new Date("2024-03-05T10:30:00Z");
  it.each<[Parameters<typeof formatDate>[0], boolean, string]>([
    [null, false, "\u2014"],
    [undefined, true, "\u2014"],
    ["", false, "\u2014"],
    [0, false, "\u2014"],
    ["not a date", false, "\u2014"],
    ["2024-13-45", true, "\u2014"],
    [march5.toISOString(), false, dateOnly(march5)],
    [
      march5.toISOString(),
      true,
      march5.toLocaleString("ru-RU", { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" }),
    ],
  ])("%j (time %s) → %s", (value, withTime, text) => {
    expect(formatDate(value, withTime)).toBe(text);
  });

  it("names the month in full, keeps the year only without time, in the local zone", () => {
    // 21:30 UTC is already the next day in Yekaterinburg (UTC+5).
    const late = "2024-03-05T21:30:00Z";
    expect(formatDate(late)).toMatch(/^6 марта 2024/);
    expect(formatDate(late, true)).toMatch(/^6 марта.*02:30$/);
    expect(formatDate(late, true)).not.toContain("2024");
  });
});

describe("timeAgo", () => {
  it.each<[Parameters<typeof timeAgo>[0], string]>([
    [null, "давно"],
    ["", "давно"],
    [ago(59), "только что"],
    [ago(60), "1 мин назад"],
    [ago(5 * 60 + 59), "5 мин назад"],
    [ago(3 * 3600), "3 ч назад"],
    [ago(6 * 86_400 + 23 * 3600), "6 дн назад"],
    [ago(7 * 86_400), dateOnly(new Date(NOW.getTime() - 7 * 86_400_000))],
    [ago(-3600), "только что"],
    ["garbage", "\u2014"],
  ])("%s → %s", (value, text) => {
    expect(timeAgo(value)).toBe(text);
  });
});

describe("formatPrice", () => {
  const rub = (n: number) => new Intl.NumberFormat("ru-RU").format(n) + " ₽";
  it.each<[number | null | undefined, boolean, string]>([
    [49_900, true, "Бесплатно"],
    [null, false, "Скоро"],
    [undefined, false, "Скоро"],
    [49_900, false, "499 ₽"],
    [12_345, false, "123,45 ₽"],
    [0, false, "0 ₽"],
    [123_456_700, false, rub(1_234_567)],
  ])("%s, free %s → %s", (kopecks, free, text) => {
    expect(formatPrice(kopecks, free)).toBe(text);
  });

  it("groups thousands with the locale's no-break space", () => {
    expect(formatPrice(123_456_700, false)).toBe("1\u00a0234\u00a0567 ₽");
  });
});

describe("presenceText", () => {
  it.each<[Presence | null | undefined, string]>([
    [null, "Не в сети"],
    [undefined, "Не в сети"],
    [{ status: "online" }, "В сети"],
    [{ status: "away" }, "Отошёл"],
    // The service's words are isolated from the sentence around them.
    [{ status: "in_game", game: "star-miner" }, "Играет в \u2068star-miner\u2069"],
    [{ status: "in_game", game: "star-miner", game_title: null, details: "" }, "Играет в \u2068star-miner\u2069"],
    [
      { status: "in_game", game: "star-miner", game_title: "Звёздный шахтёр", details: "Уровень 3" },
      "Играет в \u2068Звёздный шахтёр\u2069 \u2014 \u2068Уровень 3\u2069",
    ],
    [{ status: "busy" } as unknown as Presence, "В сети"],
  ])("%j → %s", (presence, text) => {
    expect(presenceText(presence)).toBe(text);
  });
});
