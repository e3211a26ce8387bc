// What each message of the real-time channel does to the query cache and
// which toast it raises. A pure function of the message and its context, so
// that the live hook stays a thin wrapper around it.
import type { QueryClient } from "@tanstack/react-query";
import { queryKeys } from "../api/query-keys";
import type { Friend, RealtimeMessage } from "../api/types";
import { isolate } from "../format/service-text";
import type { ToastKind } from "../ui/toasts";
import { appendToHistory } from "./message-history";

export interface RealtimeContext {
  queryClient: QueryClient;
  // The signed-in user.
  userId: string;
  // Read when the message is handled: the route path and the setting.
  routePath: string;
  notifications: boolean;
  toast: (title: string, body: string | undefined, kind: ToastKind) => void;
}

// Longest chat text shown in a toast, in UTF-16 code units.
export const TOAST_TEXT_LIMIT = 120;

// Whether `path` is the open conversation with `peerId`. The path holds the
// id percent-encoded, as the route table builds it.
export function isOpenConversation(path: string, peerId: string): boolean {
  const prefix = "/messages/";
  if (!path.startsWith(prefix)) return false;
  const rest = path.slice(prefix.length);
  try {
    return decodeURIComponent(rest) === peerId;
  } catch {
    return rest === peerId;
  }
}

// The route path of the page address ("#/messages/u-1?x" → "/messages/u-1").
export function routePathOf(hash: string): string {
  const path = hash.replace(/^#/, "").split(/[?#]/)[0];
  return path === "" ? "/" : path;
}

export function handleRealtimeMessage(message: RealtimeMessage, ctx: RealtimeContext): void {
  const { queryClient } = ctx;
  const invalidate = (queryKey: readonly unknown[]) => void queryClient.invalidateQueries({ queryKey });

  switch (message.type) {
    case "presence": {
      const friends = queryClient.getQueryData<unknown>(queryKeys.friends());
      if (!Array.isArray(friends) || !friends.some((f: Friend) => f?.id === message.user_id)) return;
      const presence = message.presence ?? null;
      queryClient.setQueryData<Friend[]>(
        queryKeys.friends(),
        (friends as Friend[]).map((f) => (f.id === message.user_id ? { ...f, presence } : f)),
      );
      return;
    }
    case "message": {
      const chat = message.message;
      if (typeof chat !== "object" || chat === null) return;
      const peer = chat.sender_id === ctx.userId ? chat.recipient_id : chat.sender_id;
      appendToHistory(queryClient, peer, chat);
      invalidate(queryKeys.conversations());
      const from = message.from;
      if (from && ctx.notifications && !isOpenConversation(ctx.routePath, from.id)) {
        ctx.toast(from.display_name, String(chat.body ?? "").slice(0, TOAST_TEXT_LIMIT), "info");
      }
      return;
    }
    case "messages_read":
      invalidate(queryKeys.messages(message.by));
      return;
    case "friend_request":
      invalidate(queryKeys.friendRequests());
      if (ctx.notifications) {
        ctx.toast("Заявка в друзья", isolate(message.from?.display_name) + " хочет добавить вас в друзья", "info");
      }
      return;
    case "friend_accepted":
      invalidate(queryKeys.friends());
      invalidate(queryKeys.friendRequests());
      if (ctx.notifications) ctx.toast("Новый друг", isolate(message.user?.display_name) + " принял(а) заявку", "success");
      return;
    case "friend_removed":
      invalidate(queryKeys.friends());
      return;
    case "achievement":
      ctx.toast("Достижение получено!", message.title, "success");
      invalidate(queryKeys.gameAll());
      return;
    default:
      // "ready" and types this front end does not know.
      return;
  }
}
