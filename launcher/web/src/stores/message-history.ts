// Appends one message to a cached conversation. The answer to the user's
// own send and the real-time echo of the same message may come in either
// order; whichever comes second finds its id present and adds nothing.
import type { QueryClient } from "@tanstack/react-query";
import { queryKeys } from "../api/query-keys";
import type { Message } from "../api/types";

// Only a loaded history (an array) takes the message, and only once.
export function appendToHistory(client: QueryClient, peerId: string, message: Message): void {
  const key = queryKeys.messages(peerId);
  const history = client.getQueryData<unknown>(key);
  if (!Array.isArray(history)) return;
  if (history.some((m: Partial<Message> | null) => m?.id === message.id)) return;
  client.setQueryData<Message[]>(key, [...(history as Message[]), message]);
}
