import { describe, expect, it } from "vitest";
import type { ServiceEvent } from "../../api/types";
import { eventBadge } from "./event-badge";

const NOW = Date.parse("2024-06-01T12:00:00Z");
const HOUR = 3_600_000;

describe("eventBadge", () => {
  it.each([
    ["started an hour ago", -HOUR, "Идёт сейчас", "green"],
    ["ended an hour ago", -3 * HOUR, "Идёт сейчас", "green"],
    ["starting right now", 0, "Идёт сейчас", "green"],
    ["in 23 hours", 23 * HOUR, "Скоро", "cyan"],
    ["in exactly one day", 24 * HOUR, "Скоро", "cyan"],
    ["in 25 hours", 25 * HOUR, "Через 2 дн", "cyan"],
    ["in exactly 48 hours", 48 * HOUR, "Через 2 дн", "cyan"],
    ["in 48 hours and a second", 48 * HOUR + 1000, "Через 3 дн", "cyan"],
  ])("%s", (_case, offset, label, style) => {
    // Every event lasts two hours: the end is never consulted.
    const starts_at = new Date(NOW + offset).toISOString();
    const ends_at = new Date(NOW + offset + 2 * HOUR).toISOString();
    expect(eventBadge({ starts_at, ends_at } as ServiceEvent, NOW)).toEqual({ label, style });
  });
});
