import { expect, it } from "vitest";
import { unreadTotal } from "./counters";

it.each([
  [undefined, 0],
  [[], 0],
  [[2, 0, 5], 7],
])("unreadTotal of %j is %i", (unread, total) => {
  expect(unreadTotal(unread?.map((n) => ({ unread: n })))).toBe(total);
});
