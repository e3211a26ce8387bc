// Service text drawn as an element of its own; see format/service-text.ts.
import { balanced, clip, oneLine, TEXT_LIMITS } from "../format/service-text";

// The service's text as an element of its own, isolated and cut to `limit`.
// A text for one line (the default limit) is put on one line, and so is a
// longer one that its place runs on as one block (`runOn`: a tagline cut to
// its lines); any other longer one keeps its breaks.
export function ServiceText({
  text,
  limit = TEXT_LIMITS.line,
  runOn = false,
}: {
  text: string | null | undefined;
  limit?: number;
  runOn?: boolean;
}) {
  const shown = clip(text, limit);
  return <bdi>{balanced(limit > TEXT_LIMITS.line && !runOn ? shown : oneLine(shown))}</bdi>;
}
