import { describe, expect, it } from "vitest";
import type { Conversation, Friend, Message } from "../../api/types";
import { routeId } from "../route-id";
import { friendsWithoutConversation, hasUnreadFrom } from "./chat";

const friend = (id: string) => ({ id }) as Friend;
const conversation = (id: string) => ({ user: { id } }) as Conversation;
const msg = (sender_id: string, read_at: string | null) => ({ sender_id, read_at }) as Message;

describe("friends listed apart from the conversations", () => {
  it.each([
    ["conversations not loaded: every friend", ["a", "b"], undefined, ["a", "b"]],
    ["one talked to: the other, in the friends' order", ["c", "a", "b"], ["a"], ["c", "b"]],
    ["all talked to: none (no label)", ["a"], ["a", "x"], []],
    ["friends not loaded: none", undefined, ["a"], []],
  ])("%s", (_, friends, conversations, expected) => {
    expect(friendsWithoutConversation(friends?.map(friend), conversations?.map(conversation)).map((f) => f.id)).toEqual(expected);
  });
});

it.each([
  [[msg("peer", null)], true],
  [[msg("peer", "2026-01-01T00:00:00Z"), msg("me", null)], false],
  [[], false],
  [undefined, false],
])("unread from the peer in %j: %s", (history, unread) => {
  expect(hasUnreadFrom(history, "peer")).toBe(unread);
});

it.each([
  ["u-anna", "u-anna"],
  ["a/b", "a/b"],
  ["...", "..."],
  ["..", undefined],
  [".", undefined],
  ["", undefined],
  [undefined, undefined],
])("route value %j names %j", (value, named) => {
  expect(routeId(value)).toBe(named);
});
