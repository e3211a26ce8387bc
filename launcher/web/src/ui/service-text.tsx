// Service text drawn as an element of its own; see format/service-text.ts.
import { balanced, clip, oneLine, TEXT_LIMITS } from "../format/service-text";

// The service's text as an element of its own, isolated and cut to `limit`.
// A text for one line (the default limit) is put on one line; a longer one
// keeps its breaks.
export function ServiceText({ text, limit = TEXT_LIMITS.line }: { text: string | null | undefined; limit?: number }) {
  const shown = clip(text, limit);
  return <bdi>{balanced(limit > TEXT_LIMITS.line ? shown : oneLine(shown))}</bdi>;
}
