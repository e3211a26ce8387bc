// Service text drawn as an element of its own; see format/service-text.ts.
import { balanced, clip } from "../format/service-text";

// The service's text as an element of its own, isolated and cut to `limit`.
export function ServiceText({ text, limit }: { text: string | null | undefined; limit?: number }) {
  return <bdi>{balanced(clip(text, limit))}</bdi>;
}
