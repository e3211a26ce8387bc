// The Russian texts of sizes, speeds, dates, relative times, prices and a
// friend's presence, the same on every screen.
import type { Presence } from "../api/types";
import { isolate } from "./service-text";

const DASH = "\u2014";
const UNITS = ["Б", "КБ", "МБ", "ГБ", "ТБ"];

export function formatBytes(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return DASH;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  return value.toFixed(digits) + " " + UNITS[unit];
}

export function formatSpeed(bytesPerSecond: unknown): string {
  return formatBytes(bytesPerSecond) + "/с";
}

export type DateValue = string | number | Date | null | undefined;

// Nothing for an absent value and for one that does not parse.
function readDate(value: DateValue): Date | undefined {
  if (value === null || value === undefined || value === "" || value === 0) return undefined;
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

export function formatDate(value: DateValue, withTime = false): string {
  const date = readDate(value);
  if (!date) return DASH;
  if (withTime) {
    return date.toLocaleString("ru-RU", { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" });
  }
  return date.toLocaleDateString("ru-RU", { day: "numeric", month: "long", year: "numeric" });
}

export function timeAgo(value: DateValue): string {
  if (value === null || value === undefined || value === "") return "давно";
  const date = readDate(value);
  if (!date) return formatDate(value);
  const s = Math.max(0, (Date.now() - date.getTime()) / 1000);
  if (s < 60) return "только что";
  if (s < 3600) return Math.floor(s / 60) + " мин назад";
  if (s < 86_400) return Math.floor(s / 3600) + " ч назад";
  if (s < 604_800) return Math.floor(s / 86_400) + " дн назад";
  return formatDate(date);
}

const rubles = new Intl.NumberFormat("ru-RU");

export function formatPrice(kopecks: number | null | undefined, isFree: boolean): string {
  if (isFree) return "Бесплатно";
  if (kopecks === null || kopecks === undefined) return "Скоро";
  return rubles.format(kopecks / 100) + " ₽";
}

export function presenceText(presence: Presence | null | undefined): string {
  if (!presence) return "Не в сети";
  if (presence.status === "in_game") {
    const details = presence.details ? " " + DASH + " " + isolate(presence.details) : "";
    return "Играет в " + isolate(presence.game_title ?? presence.game ?? "") + details;
  }
  if (presence.status === "away") return "Отошёл";
  return "В сети";
}
