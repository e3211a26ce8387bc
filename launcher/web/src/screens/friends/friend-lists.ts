// The friends page's shared steps: refreshing both lists after a change,
// grouping friends by presence and the title of a sent request's toast.
import { queryKeys } from "../../api/query-keys";
import type { Friend, FriendAddAnswer } from "../../api/types";
import { queryClient } from "../../api/query-client";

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

export function requestSentTitle(answer: FriendAddAnswer): string {
  return answer.status === "accepted" ? "Вы теперь друзья" : "Заявка отправлена";
}
