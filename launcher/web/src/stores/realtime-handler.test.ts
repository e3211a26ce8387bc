// The real-time messages over a real query cache, with the toasts recorded.
import { QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, it } from "vitest";
import type { Friend, Message, RealtimeMessage } from "../api/types";
import { appendToHistory } from "./message-history";
import { handleRealtimeMessage, isOpenConversation, routePathOf, type RealtimeContext } from "./realtime-handler";

const ME = "u-me";
const message = (id: string, sender: string, recipient: string, body = "привет"): Message => ({
  id,
  sender_id: sender,
  recipient_id: recipient,
  body,
  created_at: "2026-03-05T10:00:00Z",
  read_at: null,
});
const friend = (id: string, presence: Friend["presence"] = null): Friend => ({
  id,
  username: id,
  display_name: id,
  avatar_url: null,
  presence,
  last_seen_at: null,
});

let client: QueryClient;
let toasts: [string, string | undefined, string][];

function handle(msg: RealtimeMessage, over: Partial<RealtimeContext> = {}) {
  handleRealtimeMessage(msg, {
    queryClient: client,
    userId: ME,
    routePath: "/",
    notifications: true,
    toast: (title, body, kind) => toasts.push([title, body, kind]),
    ...over,
  });
}

const stale = (key: unknown[]) => client.getQueryState(key)?.isInvalidated ?? "absent";

beforeEach(() => {
  client = new QueryClient();
  toasts = [];
  for (const key of [["friends"], ["friend-requests"], ["conversations"], ["messages", "u-anna"], ["game", "orbit"], ["game", "nebula"]]) {
    client.setQueryData(key, key[0] === "friends" ? [friend("u-anna"), friend("u-boris")] : []);
  }
});

const fromAnna = { type: "message", message: message("m1", "u-anna", ME), from: { id: "u-anna", display_name: "Анна" } } as const;

describe("toasts by type, setting and route", () => {
  it.each([
    ["chat, another page", fromAnna, true, "/friends", [["Анна", "привет", "info"]]],
    ["chat, its conversation open", fromAnna, true, "/messages/u-anna", []],
    ["chat, another conversation open", fromAnna, true, "/messages/u-boris", [["Анна", "привет", "info"]]],
    ["chat, notifications off", fromAnna, false, "/", []],
    ["chat without sender", { ...fromAnna, from: undefined }, true, "/", []],
    ["request", { type: "friend_request", from: { id: "u-gleb", display_name: "Глеб" } }, true, "/", [["Заявка в друзья", "\u2068Глеб\u2069 хочет добавить вас в друзья", "info"]]],
    ["request, notifications off", { type: "friend_request", from: { id: "u-gleb", display_name: "Глеб" } }, false, "/", []],
    ["accepted", { type: "friend_accepted", user: { id: "u-dasha", display_name: "Даша" } }, true, "/", [["Новый друг", "\u2068Даша\u2069 принял(а) заявку", "success"]]],
    ["accepted, notifications off", { type: "friend_accepted", user: { id: "u-dasha", display_name: "Даша" } }, false, "/", []],
    ["achievement, notifications off", { type: "achievement", title: "Первый полёт" }, false, "/", [["Достижение получено!", "Первый полёт", "success"]]],
    ["presence", { type: "presence", user_id: "u-anna", presence: { status: "online" } }, true, "/", []],
    ["read", { type: "messages_read", by: "u-anna" }, true, "/", []],
    ["removed", { type: "friend_removed" }, true, "/", []],
    ["ready", { type: "ready" }, true, "/", []],
    ["unknown type", { type: "pong" }, true, "/", []],
  ] as [string, RealtimeMessage, boolean, string, unknown[]][])("%s", (_, msg, notifications, routePath, expected) => {
    handle(msg, { notifications, routePath });
    expect(toasts).toEqual(expected);
  });

  // A right-to-left override in a name (the service's rules allow it) must
  // not turn the launcher's own words around, nor a stray isolate closer in
  // it end the isolation early; a name of any length fits the toast.
  it.each([
    ["an override", "\u202Eхакер", "\u2068\u202Eхакер\u2069"],
    ["a stray isolate closer", "\u2069\u202Eхакер", "\u2068\u202Eхакер\u2069"],
    ["an isolate left open", "\u2067хакер", "\u2068\u2067хакер\u2069\u2069"],
    ["a million characters", "я".repeat(1_000_000), "\u2068" + "я".repeat(200) + "…\u2069"],
  ])("a friend request from a name with %s", (_, name, shown) => {
    handle({ type: "friend_request", from: { id: "u-x", display_name: name } });
    handle({ type: "friend_accepted", user: { id: "u-x", display_name: name } });
    expect(toasts.map((t) => t[1])).toEqual([shown + " хочет добавить вас в друзья", shown + " принял(а) заявку"]);
  });

  it("cuts a chat text to 120 UTF-16 units without an ellipsis", () => {
    const body = "щ".repeat(299) + "😀";
    handle({ ...fromAnna, message: message("m2", "u-anna", ME, body) });
    expect(toasts[0][1]).toBe("щ".repeat(120));
  });
});

describe("cache effects", () => {
  it.each([
    ["presence", { type: "presence", user_id: "u-anna", presence: null }, []],
    ["chat", fromAnna, [["conversations"]]],
    ["read", { type: "messages_read", by: "u-anna" }, [["messages", "u-anna"]]],
    ["request", { type: "friend_request", from: { id: "x", display_name: "X" } }, [["friend-requests"]]],
    ["accepted", { type: "friend_accepted", user: { id: "x", display_name: "X" } }, [["friends"], ["friend-requests"]]],
    ["removed", { type: "friend_removed" }, [["friends"]]],
    ["achievement", { type: "achievement", title: "T" }, [["game", "orbit"], ["game", "nebula"]]],
    ["ready", { type: "ready" }, []],
  ] as [string, RealtimeMessage, unknown[][]][])("%s invalidates exactly its lists", (_, msg, invalidated) => {
    handle(msg);
    const all = client.getQueryCache().getAll().filter((q) => q.state.isInvalidated).map((q) => q.queryKey);
    expect(all).toEqual(expect.arrayContaining(invalidated));
    expect(all).toHaveLength(invalidated.length);
  });

  it("writes presence into the one friend, null meaning offline, and leaves the rest", () => {
    const boris = client.getQueryData<Friend[]>(["friends"])![1];
    handle({ type: "presence", user_id: "u-anna", presence: { status: "in_game", game: "orbit" } });
    expect(client.getQueryData<Friend[]>(["friends"])!.map((f) => f.presence)).toEqual([{ status: "in_game", game: "orbit" }, null]);
    handle({ type: "presence", user_id: "u-anna", presence: null });
    const after = client.getQueryData<Friend[]>(["friends"])!;
    expect(after[0].presence).toBeNull();
    expect(after[1]).toBe(boris);
  });

  it("a presence of a stranger, or without a friends list, changes nothing", () => {
    const before = client.getQueryData(["friends"]);
    handle({ type: "presence", user_id: "u-stranger", presence: { status: "online" } });
    expect(client.getQueryData(["friends"])).toBe(before);
    client.removeQueries({ queryKey: ["friends"] });
    handle({ type: "presence", user_id: "u-anna", presence: { status: "online" } });
    expect(client.getQueryData(["friends"])).toBeUndefined();
  });

  it("appends a chat message once to its peer's history, whoever sent it and however often", () => {
    handle(fromAnna);
    handle(fromAnna);
    handle({ type: "message", message: message("m2", ME, "u-anna") });
    appendToHistory(client, "u-anna", message("m2", ME, "u-anna"));
    expect(client.getQueryData<Message[]>(["messages", "u-anna"])!.map((m) => m.id)).toEqual(["m1", "m2"]);
  });

  it("stores nothing for a history not loaded, yet refetches the conversations", () => {
    handle({ type: "message", message: message("m9", "u-vera", ME), from: { id: "u-vera", display_name: "Вера" } });
    expect(client.getQueryData(["messages", "u-vera"])).toBeUndefined();
    expect(stale(["conversations"])).toBe(true);
  });
});

it.each([
  ["#/messages/u-anna", "u-anna", true],
  ["#/messages/a%2Fb", "a/b", true],
  ["#/messages/u-anna?x=1", "u-anna", true],
  ["#/messages", "u-anna", false],
  ["#/messages/u-annabel", "u-anna", false],
  ["#/u/u-anna", "u-anna", false],
  ["#/messages/%E0", "%E0", true],
])("route %s is the conversation of %s: %s", (hash, peer, open) => {
  expect(isOpenConversation(routePathOf(hash), peer)).toBe(open);
});
