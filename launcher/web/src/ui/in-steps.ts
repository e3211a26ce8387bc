// A list shown from its start in steps: the first `first` entries, and
// `step` more each time the user asks. For places where a windowed list does
// not fit (a row of tags that wraps, a chat read from its newest end).
import { useState } from "react";

// How many of `total` entries show after `asked` requests for more.
export function shownCount(total: number, first: number, step: number, asked: number): number {
  return Math.min(total, first + step * asked);
}

export function useInSteps(total: number, first: number, step: number): { shown: number; rest: number; more: () => void } {
  const [asked, setAsked] = useState(0);
  const shown = shownCount(total, first, step, asked);
  return { shown, rest: total - shown, more: () => setAsked((n) => n + 1) };
}
