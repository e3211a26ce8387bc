// The friends page's shared steps: refreshing both lists after a change,
// grouping friends by presence and the title of a sent request's toast.
import { queryKeys } from "../../api/query-keys";
import type { Friend, FriendAddAnswer } from "../../api/types";
import { queryClient } from "../../api/query-client";

// The expected height of a friend's or a request's line, in pixels.
export const ROW_HEIGHT = 62;

// Every change on the friends page that succeeds ends with this.
export function refreshFriendLists(): void {
  void queryClient.invalidateQueries({ queryKey: queryKeys.friends() });
  void queryClient.invalidateQueries({ queryKey: queryKeys.friendRequests() });
}

// Online and offline friends, each group in the service's order.
export function splitByPresence(friends: readonly Friend[]): { online: Friend[]; offline: Friend[] } {
  const online = friends.filter((f) => f.presence !== undefined && f.presence !== null);
  const offline = friends.filter((f) => f.presence === undefined || f.presence === null);
  return { online, offline };
}

// The friends tab's lines: the online friends under "В сети — N", then the
// offline ones under "Не в сети — N", each label only when its group has
// anyone.
export type FriendEntry = { kind: "label"; text: string } | { kind: "friend"; friend: Friend };

export function friendEntries(friends: readonly Friend[]): FriendEntry[] {
  const { online, offline } = splitByPresence(friends);
  const group = (label: string, list: Friend[]): FriendEntry[] =>
    list.length === 0 ? [] : [{ kind: "label", text: label + list.length }, ...list.map((friend) => ({ kind: "friend" as const, friend }))];
  return [...group("В сети — ", online), ...group("Не в сети — ", offline)];
}

export function requestSentTitle(answer: FriendAddAnswer): string {
  return answer.status === "accepted" ? "Вы теперь друзья" : "Заявка отправлена";
}
