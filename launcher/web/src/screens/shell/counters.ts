// The sidebar's counters.

// No counter for a missing count or 0; more than 99 reads "99+".
export function counterText(count: number | undefined): string | null {
  if (count === undefined || count === 0) return null;
  return count > 99 ? "99+" : String(count);
}

// Unread messages over all conversations; 0 while the list is not loaded.
export function unreadTotal(conversations: readonly { unread: number }[] | undefined): number {
  return (conversations ?? []).reduce((sum, c) => sum + c.unread, 0);
}

// Incoming friend requests; nothing while the list is not loaded.
export function incomingCount(requests: { incoming: readonly unknown[] } | undefined): number | undefined {
  return requests?.incoming.length;
}
