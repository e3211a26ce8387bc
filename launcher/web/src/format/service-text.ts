// Text that the service sends, drawn so that it can take over neither the
// words around it nor the window: its bidirectional controls stay inside it
// (an U+202E in a name must not turn the sentence it stands in around), and
// it is cut to a length that its place can hold (a name of a million
// characters must not keep the page busy for seconds). Text for one line
// carries no line or paragraph breaks: a paragraph separator ends every
// isolate and override around it, so whatever follows it would be let loose
// on the words after the isolate.

// First-strong isolate and pop directional isolate.
const FSI = "\u2068";
const PDI = "\u2069";
const ISOLATE_CONTROLS = /[\u2066-\u2069]/;
// Line feed, line tabulation, form feed, carriage return, the information
// separators that Unicode counts as paragraph separators, next line, and the
// line and paragraph separators.
// eslint-disable-next-line no-control-regex -- the control characters are what it finds
const BREAKS = /[\n\v\f\r\u001c-\u001e\u0085\u2028\u2029]/g;

// The longest service text each kind of place draws, in UTF-16 code units.
export const TEXT_LIMITS = {
  // Names, titles, versions, tags: one line.
  line: 200,
  // Descriptions, about texts, message bodies.
  paragraph: 5_000,
  // Articles, game descriptions and changelogs.
  markdown: 50_000,
} as const;

// `text` cut to `limit` code units, an ellipsis marking the cut; a
// surrogate pair is never split.
export function clip(text: string | null | undefined, limit: number = TEXT_LIMITS.line): string {
  const value = text ?? "";
  if (value.length <= limit) return value;
  let end = limit;
  const last = value.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return value.slice(0, end) + "…";
}

// `text` with every isolate it opens closed at its end, and without the
// closers that would close one opened before it: a stray U+2069 would end
// the isolate around the text early and let the rest of it loose. The
// embeddings and overrides it opens end with the isolate around it.
export function balanced(text: string): string {
  if (!ISOLATE_CONTROLS.test(text)) return text;
  let open = 0;
  let out = "";
  for (const ch of text) {
    if (ch === PDI) {
      if (open === 0) continue;
      open--;
    } else if (ISOLATE_CONTROLS.test(ch)) {
      open++;
    }
    out += ch;
  }
  return out + PDI.repeat(open);
}

// `text` on one line: every line or paragraph break becomes a space.
export function oneLine(text: string): string {
  return text.replace(BREAKS, " ");
}

// For plain-text sentences (toasts, native questions, placeholders,
// options): the service's text cut to `limit`, put on one line and isolated
// from the words around it.
export function isolate(text: string | null | undefined, limit: number = TEXT_LIMITS.line): string {
  return FSI + balanced(oneLine(clip(text, limit))) + PDI;
}
