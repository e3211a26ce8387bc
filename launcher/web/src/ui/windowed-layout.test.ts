import { describe, expect, it } from "vitest";
import { shownCount } from "./in-steps";
import { columnWidth, gridColumns, rowsOf, withFocused } from "./windowed-layout";

describe("gridColumns", () => {
  // As "repeat(auto-fill, minmax(230px, 1fr))" with an 18 px gap lays out.
  it.each([
    [0, 1],
    [229, 1],
    [230, 1],
    [477, 1],
    [478, 2],
    [726, 3],
    [1000, 4],
    [1100, 4],
  ])("%i px hold %i columns", (width, columns) => {
    expect(gridColumns(width, 230, 18)).toBe(columns);
  });

  it("gives one column for a width it cannot use", () => {
    expect(gridColumns(Number.NaN, 230, 18)).toBe(1);
    expect(gridColumns(500, 0, 18)).toBe(1);
  });

  it("shares the width out between the columns and their gaps", () => {
    expect(columnWidth(1000, 4, 18)).toBe((1000 - 54) / 4);
    expect(columnWidth(10, 4, 18)).toBe(0);
  });
});

describe("rowsOf", () => {
  it("puts every entry in a row, the last row holding what is left", () => {
    expect(rowsOf([1, 2, 3, 4, 5], 2)).toEqual([[1, 2], [3, 4], [5]]);
    expect(rowsOf([1, 2], 4)).toEqual([[1, 2]]);
    expect(rowsOf([], 3)).toEqual([]);
    expect(rowsOf([1, 2, 3], 0)).toEqual([[1], [2], [3]]);
  });

  it("leaves none of 5,000 entries out", () => {
    const list = Array.from({ length: 5_000 }, (_, i) => i);
    expect(rowsOf(list, 3).flat()).toEqual(list);
  });
});

describe("withFocused", () => {
  it.each([
    { drawn: [4, 5, 6], focused: null, rows: [4, 5, 6] },
    { drawn: [4, 5, 6], focused: 5, rows: [4, 5, 6] },
    { drawn: [4, 5, 6], focused: 1, rows: [1, 4, 5, 6] },
    { drawn: [4, 5, 6], focused: 9, rows: [4, 5, 6, 9] },
    // A row that no longer exists is not drawn: the focused last row just
    // removed is one past the end.
    { drawn: [4, 5, 6], focused: 12, rows: [4, 5, 6] },
    { drawn: [7, 8, 9], focused: 10, rows: [7, 8, 9] },
  ])("drawn $drawn, focus in $focused: $rows", ({ drawn, focused, rows }) => {
    expect(withFocused(drawn, focused, 10)).toEqual(rows);
  });
});

describe("shownCount", () => {
  it.each([
    { total: 5, asked: 0, shown: 5 },
    { total: 5_000, asked: 0, shown: 30 },
    { total: 5_000, asked: 1, shown: 130 },
    { total: 150, asked: 1, shown: 130 },
    { total: 150, asked: 2, shown: 150 },
  ])("$total entries after $asked requests: $shown", ({ total, asked, shown }) => {
    expect(shownCount(total, 30, 100, asked)).toBe(shown);
  });
});
