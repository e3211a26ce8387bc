// Pure pieces of the messages page.
import type { Conversation, Friend, Message } from "../../api/types";

// Longest text that can be typed, in UTF-16 code units (as the field counts).
export const MESSAGE_LIMIT = 4000;

// Friends with no conversation yet, in the friends list's order. While the
// conversations are not loaded every friend counts as one without.
export function friendsWithoutConversation(
  friends: readonly Friend[] | undefined,
  conversations: readonly Conversation[] | undefined,
): Friend[] {
  const talked = new Set((conversations ?? []).map((c) => c.user.id));
  return (friends ?? []).filter((f) => !talked.has(f.id));
}

// Whether the peer sent anything the user has not read yet.
export function hasUnreadFrom(history: readonly Message[] | undefined, peerId: string): boolean {
  return (history ?? []).some((m) => m.sender_id === peerId && !m.read_at);
}

// One formatter for every message: making one per message (as
// toLocaleTimeString does) takes about a millisecond, a thread draws
// thousands of them.
const CLOCK = new Intl.DateTimeFormat("ru-RU", { hour: "2-digit", minute: "2-digit" });

// Two-digit hours and minutes in local time.
export function messageTime(createdAt: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return "";
  return CLOCK.format(date);
}
