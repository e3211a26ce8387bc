import { describe, expect, it } from "vitest";
import type { Friend } from "../../api/types";
import { friendEntries } from "./friend-lists";

const friend = (id: string, online: boolean): Friend => ({
  id,
  username: id,
  display_name: id,
  avatar_url: null,
  presence: online ? { status: "online" } : null,
  last_seen_at: null,
});

// Each line as text: a label, or a friend's id.
const lines = (friends: Friend[]) => friendEntries(friends).map((e) => (e.kind === "label" ? e.text : e.friend.id));

describe("friendEntries", () => {
  it("puts the online friends first under their count, each group in the service's order", () => {
    expect(lines([friend("a", false), friend("b", true), friend("c", false), friend("d", true)])).toEqual([
      "В сети — 2",
      "b",
      "d",
      "Не в сети — 2",
      "a",
      "c",
    ]);
  });

  it("leaves out the label of an empty group", () => {
    expect(lines([friend("a", false)])).toEqual(["Не в сети — 1", "a"]);
    expect(lines([friend("b", true)])).toEqual(["В сети — 1", "b"]);
    expect(lines([])).toEqual([]);
  });

  it("lists every one of 150 offline friends under a count of 150", () => {
    const friends = Array.from({ length: 150 }, (_, i) => friend("f" + i, false));
    const entries = friendEntries(friends);
    expect(entries).toHaveLength(151);
    expect(lines(friends)[0]).toBe("Не в сети — 150");
  });
});
