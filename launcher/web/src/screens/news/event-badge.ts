// The live badge of an event, worked out each time its card is drawn.
import type { ServiceEvent } from "../../api/types";

export interface EventBadge {
  label: string;
  style: "green" | "cyan";
}

const DAY_MS = 86_400_000;

export function eventBadge(event: Pick<ServiceEvent, "starts_at">, now: number = Date.now()): EventBadge {
  const untilStart = new Date(event.starts_at).getTime() - now;
  // A started event keeps this badge while it is listed; its end is not consulted.
  if (untilStart <= 0) return { label: "Идёт сейчас", style: "green" };
  const days = Math.ceil(untilStart / DAY_MS);
  return { label: days <= 1 ? "Скоро" : "Через " + days + " дн", style: "cyan" };
}
