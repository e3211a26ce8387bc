// Lists and grids of any length that draw only the rows on screen and a few
// around them, in whatever element scrolls them (the main area, a dialog, a
// column of the chat). Every entry stays reachable by scrolling, by the
// keyboard (the rows ahead of the focus are drawn before Tab reaches them,
// and the focused row stays drawn when it scrolls away) and by the page's
// find; the page stays quick with thousands of entries.
import { useVirtualizer, defaultRangeExtractor, type Range } from "@tanstack/react-virtual";
import { Fragment, useCallback, useLayoutEffect, useRef, useState, type FocusEvent, type Key, type ReactNode } from "react";
import { columnWidth, gridColumns, rowsOf, withFocused } from "./windowed-layout";

// Rows drawn beyond each edge of the visible part.
const OVERSCAN = 6;

// The nearest ancestor of `element` that scrolls its content, or none.
function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return node;
  }
  return null;
}

// Where `element` starts in the scrolled content of `scroller`.
function offsetIn(element: HTMLElement, scroller: HTMLElement): number {
  return element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop - scroller.clientTop;
}

interface WindowedRowsProps {
  count: number;
  // The expected height of a row before it is measured, in pixels.
  estimate: number;
  gap?: number;
  rowKey: (index: number) => Key;
  row: (index: number) => ReactNode;
  className?: string;
}

// `count` rows one under another, drawn while near the visible part.
function WindowedRows({ count, estimate, gap = 0, rowKey, row, className }: WindowedRowsProps) {
  const box = useRef<HTMLDivElement>(null);
  // Not looked for yet (undefined): nothing is drawn until the layout is
  // known. None found (null): nothing scrolls the rows, so all are drawn.
  const [scroller, setScroller] = useState<HTMLElement | null | undefined>(undefined);
  const [margin, setMargin] = useState(0);
  const [focused, setFocused] = useState<number | null>(null);

  const measureMargin = useCallback(() => {
    if (box.current && scroller) {
      const offset = Math.round(offsetIn(box.current, scroller));
      setMargin((old) => (old === offset ? old : offset));
    }
  }, [scroller]);

  useLayoutEffect(() => {
    if (box.current) setScroller(scrollingAncestor(box.current));
  }, []);
  // Whatever above the rows grows or shrinks moves them; a scroll or a
  // change of size finds them where they are now.
  useLayoutEffect(measureMargin);
  useLayoutEffect(() => {
    if (!scroller) return;
    scroller.addEventListener("scroll", measureMargin, { passive: true });
    const resized = new ResizeObserver(measureMargin);
    resized.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", measureMargin);
      resized.disconnect();
    };
  }, [scroller, measureMargin]);

  const rangeExtractor = useCallback((range: Range) => withFocused(defaultRangeExtractor(range), focused, range.count), [focused]);
  // The virtualizer's methods change what they answer as the list scrolls;
  // this component is rendered anew on each of its changes and memoises none.
  // eslint-disable-next-line react-hooks/incompatible-library -- see above
  const virtualizer = useVirtualizer<HTMLElement, HTMLDivElement>({
    count,
    getScrollElement: () => scroller ?? null,
    estimateSize: () => estimate,
    overscan: OVERSCAN,
    gap,
    scrollMargin: margin,
    getItemKey: rowKey,
    rangeExtractor,
    enabled: scroller !== null && scroller !== undefined,
  });

  const onFocus = (event: FocusEvent) => {
    const at = (event.target as HTMLElement).closest<HTMLElement>("[data-index]");
    setFocused(at ? Number(at.dataset.index) : null);
  };

  if (scroller === null) {
    return (
      <div ref={box} className={className} style={{ display: "flex", flexDirection: "column", gap }}>
        {Array.from({ length: count }, (_, index) => (
          <div key={rowKey(index)}>{row(index)}</div>
        ))}
      </div>
    );
  }
  const drawn = scroller === undefined ? [] : virtualizer.getVirtualItems();
  return (
    <div ref={box} className={className} onFocus={onFocus} style={{ position: "relative", height: virtualizer.getTotalSize() }}>
      {drawn.map((item) => (
        <div
          key={item.key}
          data-index={item.index}
          ref={virtualizer.measureElement}
          style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start - margin}px)` }}
        >
          {row(item.index)}
        </div>
      ))}
    </div>
  );
}

// A list of entries drawn one under another.
export function WindowedList<T>({
  items,
  itemKey,
  render,
  estimate,
  gap,
  className,
}: {
  items: readonly T[];
  itemKey: (item: T) => Key;
  render: (item: T) => ReactNode;
  estimate: number;
  gap?: number;
  className?: string;
}) {
  return (
    <WindowedRows
      count={items.length}
      estimate={estimate}
      gap={gap}
      className={className}
      rowKey={(index) => itemKey(items[index])}
      row={(index) => render(items[index])}
    />
  );
}

// The expected height of a game tile (three by four) in a column's width.
export const tileHeight = (width: number) => (width * 4) / 3;

// A grid of entries (class "grid-cards" unless told otherwise) in columns of
// at least `min` pixels, `gap` apart, as "repeat(auto-fill, minmax(min,
// 1fr))" lays them out; `height` gives a row's expected height for a
// column's width.
export function WindowedGrid<T>({
  items,
  itemKey,
  render,
  min = 230,
  gap = 18,
  height,
  className = "grid-cards",
}: {
  items: readonly T[];
  itemKey: (item: T) => Key;
  render: (item: T) => ReactNode;
  min?: number;
  gap?: number;
  height: (columnWidth: number) => number;
  className?: string;
}) {
  const frame = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    const measure = () => setWidth(element.clientWidth);
    measure();
    // A document without layout (a unit test's) has none.
    if (typeof ResizeObserver === "undefined") return;
    const resized = new ResizeObserver(measure);
    resized.observe(element);
    return () => resized.disconnect();
  }, []);

  const columns = gridColumns(width, min, gap);
  const rows = rowsOf(items, columns);
  const template = { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap };
  return (
    <div ref={frame}>
      <WindowedRows
        count={rows.length}
        estimate={height(columnWidth(width, columns, gap))}
        gap={gap}
        // A row is named by its first entry and the number of columns: a new
        // width makes new rows.
        rowKey={(index) => columns + ":" + String(itemKey(rows[index][0]))}
        row={(index) => (
          <div className={className} style={template}>
            {rows[index].map((item) => (
              <Fragment key={itemKey(item)}>{render(item)}</Fragment>
            ))}
          </div>
        )}
      />
    </div>
  );
}
