// Friends, friend requests, presence and direct messages, with their
// real-time pushes.
import { ApiError, invalid, noContent, notFound, ok, text, type Router } from "./http.ts";
import { authenticate } from "./auth.ts";
import { friend, message as messageRecord, presence, userCard } from "./records.ts";
import type * as Api from "../../launcher/web/src/api/types.ts";
import type { Service } from "./service.ts";
import { newId, now, pairKey, type PresenceState, type User } from "./world.ts";

const MESSAGE_LIMIT = 4000;
const HISTORY_PAGE = 50;

/** Sets a user's presence (null: offline) and tells the user's friends. */
export function setPresence(service: Service, user: User, state: PresenceState | null) {
  user.presence = state;
  if (state === null) user.last_seen_at = now();
  for (const friendId of service.world.friendsOf(user.id)) {
    service.hub.send(friendId, { type: "presence", user_id: user.id, presence: presence(state) });
  }
}

function friendRequestRecord(requestId: string, other: User, createdAt: string, origin: string): Api.FriendRequest & { user_id: string } {
  return { ...userCard(other, origin), id: requestId, user_id: other.id, created_at: createdAt };
}

export function registerSocialRoutes(router: Router, service: Service) {
  const world = () => service.world;

  router.on("GET", "/v1/friends", (r) => {
    const { user } = authenticate(service, r);
    const friends = world()
      .friendsOf(user.id)
      .map((id) => world().users.get(id))
      .filter((u): u is User => u !== undefined)
      .sort((a, b) => a.display_name.localeCompare(b.display_name, "ru"))
      .map((u) => friend(u, r.origin));
    return ok(friends);
  });

  router.on("GET", "/v1/friends/requests", (r) => {
    const { user } = authenticate(service, r);
    const side = (mine: (from: string, to: string) => string | null) =>
      world()
        .requests.map((request) => {
          const otherId = mine(request.from, request.to);
          const other = otherId ? world().users.get(otherId) : undefined;
          return other ? friendRequestRecord(request.id, other, request.created_at, r.origin) : null;
        })
        .filter((x) => x !== null);
    return ok({
      incoming: side((from, to) => (to === user.id ? from : null)),
      outgoing: side((from, to) => (from === user.id ? to : null)),
    });
  });

  router.on("POST", "/v1/friends/requests", async (r) => {
    const { user } = authenticate(service, r);
    const username = text(await r.json(), "username").trim();
    const target = world().userByUsername(username);
    if (!target) throw notFound("Пользователь не найден");
    if (target.id === user.id) throw new ApiError(400, "self_request", "Нельзя добавить в друзья самого себя");
    if (world().areFriends(user.id, target.id)) throw new ApiError(409, "already_friends", "Вы уже друзья");
    const theirs = world().requests.find((q) => q.from === target.id && q.to === user.id);
    if (theirs) {
      becomeFriends(service, theirs.id, target, user, r.origin);
      return ok({ status: "accepted" } satisfies Api.FriendAddAnswer);
    }
    if (!world().requests.some((q) => q.from === user.id && q.to === target.id)) {
      world().requests.push({ id: newId("fr"), from: user.id, to: target.id, created_at: now() });
      service.hub.send(target.id, { type: "friend_request", from: userCard(user, r.origin) });
    }
    return ok({ status: "pending" } satisfies Api.FriendAddAnswer);
  });

  router.on("POST", "/v1/friends/requests/:id/accept", async (r) => {
    const { user } = authenticate(service, r);
    await r.json();
    const request = world().requests.find((q) => q.id === r.params.id && q.to === user.id);
    const requester = request && world().users.get(request.from);
    if (!request || !requester) throw notFound("Заявка не найдена");
    becomeFriends(service, request.id, requester, user, r.origin);
    return noContent();
  });

  router.on("POST", "/v1/friends/requests/:id/decline", async (r) => {
    const { user } = authenticate(service, r);
    await r.json();
    const request = world().requests.find((q) => q.id === r.params.id && (q.to === user.id || q.from === user.id));
    if (!request) throw notFound("Заявка не найдена");
    world().requests = world().requests.filter((q) => q !== request);
    return noContent();
  });

  router.on("DELETE", "/v1/friends/:id", (r) => {
    const { user } = authenticate(service, r);
    const otherId = r.params.id!;
    if (!world().friendships.delete(pairKey(user.id, otherId))) throw notFound("Этого пользователя нет в друзьях");
    service.hub.send(otherId, { type: "friend_removed", user_id: user.id });
    service.hub.send(user.id, { type: "friend_removed", user_id: otherId });
    return noContent();
  });

  router.on("GET", "/v1/messages/conversations", (r) => {
    const { user } = authenticate(service, r);
    const latest = new Map<string, (typeof service.world.messages)[number]>();
    const unread = new Map<string, number>();
    for (const m of world().messages) {
      if (m.sender_id !== user.id && m.recipient_id !== user.id) continue;
      const peer = m.sender_id === user.id ? m.recipient_id : m.sender_id;
      latest.set(peer, m); // messages are kept oldest first
      if (m.recipient_id === user.id && m.read_at === null) unread.set(peer, (unread.get(peer) ?? 0) + 1);
    }
    const conversations = [...latest.entries()]
      .sort(([, a], [, b]) => b.created_at.localeCompare(a.created_at))
      .map(([peerId, last]): Api.Conversation | undefined => {
        const peer = world().users.get(peerId);
        return peer && {
          user: { ...userCard(peer, r.origin), presence: presence(peer.presence) },
          unread: unread.get(peerId) ?? 0,
          last_message: messageRecord(last),
        };
      })
      .filter((c) => c !== undefined);
    return ok(conversations);
  });

  const peerOf = (user: User, id: string) => {
    if (id === user.id) throw new ApiError(400, "self_message", "Нельзя переписываться с самим собой");
    const peer = world().users.get(id);
    if (!peer) throw notFound("Пользователь не найден");
    return peer;
  };

  router.on("GET", "/v1/messages/:user", (r) => {
    const { user } = authenticate(service, r);
    const peer = peerOf(user, r.params.user!);
    let thread = world().messages.filter(
      (m) => (m.sender_id === user.id && m.recipient_id === peer.id) || (m.sender_id === peer.id && m.recipient_id === user.id),
    );
    const before = r.query.get("before");
    if (before) {
      const at = thread.findIndex((m) => m.id === before);
      if (at === -1) throw invalid("Параметр «before» должен быть идентификатором сообщения из этой переписки");
      thread = thread.slice(0, at);
    }
    return ok(thread.slice(-HISTORY_PAGE).map(messageRecord));
  });

  router.on("POST", "/v1/messages/:user", async (r) => {
    const { user } = authenticate(service, r);
    const peer = peerOf(user, r.params.user!);
    const body = text(await r.json(), "body").trim();
    if (body === "") throw invalid("Сообщение не может быть пустым");
    if (body.length > MESSAGE_LIMIT) throw invalid("Сообщение длиннее 4000 символов");
    const stored = { id: newId("m"), sender_id: user.id, recipient_id: peer.id, body, created_at: now(), read_at: null };
    world().messages.push(stored);
    const record = messageRecord(stored);
    service.hub.send(peer.id, { type: "message", message: record, from: userCard(user, r.origin) });
    service.hub.send(user.id, { type: "message", message: record });
    return ok(record, 201);
  });

  router.on("POST", "/v1/messages/:user/read", async (r) => {
    const { user } = authenticate(service, r);
    const peer = peerOf(user, r.params.user!);
    await r.json();
    const stamp = now();
    let changed = 0;
    for (const m of world().messages) {
      if (m.sender_id === peer.id && m.recipient_id === user.id && m.read_at === null) {
        m.read_at = stamp;
        changed++;
      }
    }
    if (changed > 0) service.hub.send(peer.id, { type: "messages_read", by: user.id });
    return noContent();
  });
}

function becomeFriends(service: Service, requestId: string, requester: User, accepter: User, origin: string) {
  const world = service.world;
  world.requests = world.requests.filter((q) => q.id !== requestId && !(q.from === accepter.id && q.to === requester.id));
  world.friendships.add(pairKey(requester.id, accepter.id));
  service.hub.send(requester.id, { type: "friend_accepted", user: userCard(accepter, origin) });
  if (accepter.presence) service.hub.send(requester.id, { type: "presence", user_id: accepter.id, presence: presence(accepter.presence) });
  if (requester.presence) service.hub.send(accepter.id, { type: "presence", user_id: requester.id, presence: presence(requester.presence) });
}
