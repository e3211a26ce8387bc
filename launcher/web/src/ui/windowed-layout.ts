// The arithmetic of windowed lists and grids: how many columns a grid of
// "repeat(auto-fill, minmax(MIN, 1fr))" lays out, the rows those columns
// make of a list, and which rows are drawn besides the visible ones.

// The columns that auto-fill lays out in `width` for columns of at least
// `min` pixels `gap` apart; always at least one.
export function gridColumns(width: number, min: number, gap: number): number {
  if (!(width > 0) || !(min > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

// The width of one column of `columns` in `width` with `gap` between them.
export function columnWidth(width: number, columns: number, gap: number): number {
  return Math.max(0, (width - gap * (columns - 1)) / columns);
}

// The items of `list` in rows of `columns`, the last one possibly shorter.
export function rowsOf<T>(list: readonly T[], columns: number): T[][] {
  const size = Math.max(1, Math.floor(columns));
  const rows: T[][] = [];
  for (let i = 0; i < list.length; i += size) rows.push(list.slice(i, i + size));
  return rows;
}

// The rows to draw: the visible ones with their margin (`drawn`, in order)
// and the row that holds the focus, kept so that the focus is not lost to
// the page when its row scrolls away.
export function withFocused(drawn: readonly number[], focused: number | null, count: number): number[] {
  if (focused === null || focused < 0 || focused >= count || drawn.includes(focused)) return [...drawn];
  return [...drawn, focused].sort((a, b) => a - b);
}
