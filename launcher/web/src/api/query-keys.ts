// The keys under which the service's answers live in the query cache, and
// the query options that pair each key with its fetcher. Screens never spell
// a key by hand; invalidation by prefix uses the one-element keys.
import { queryOptions } from "@tanstack/react-query";
import type { ApiClient } from "./client";

export const queryKeys = {
  games: () => ["games"] as const,
  // ["game"] alone is the prefix of every game page.
  gameAll: () => ["game"] as const,
  game: (slug: string) => ["game", slug] as const,
  library: () => ["library"] as const,
  friends: () => ["friends"] as const,
  friendRequests: () => ["friend-requests"] as const,
  conversations: () => ["conversations"] as const,
  messages: (userId: string) => ["messages", userId] as const,
  profile: (username: string) => ["profile", username] as const,
  sessions: () => ["sessions"] as const,
  userSearch: (text: string) => ["user-search", text] as const,
  providers: (baseUrl: string) => ["providers", baseUrl] as const,
  newsHome: () => ["news", "home"] as const,
  newsAll: () => ["news", "all"] as const,
  newsGame: (slug: string) => ["news", "game", slug] as const,
  newsItem: (slug: string) => ["news-item", slug] as const,
  // The store page's list (no query) and the events tab's (no past events).
  events: () => ["events"] as const,
  eventsAll: () => ["events", "all"] as const,
  streams: () => ["streams"] as const,
};

export const queries = {
  games: (api: ApiClient) => queryOptions({ queryKey: queryKeys.games(), queryFn: () => api.games.list() }),
  game: (api: ApiClient, slug: string) =>
    queryOptions({ queryKey: queryKeys.game(slug), queryFn: () => api.games.get(slug) }),
  library: (api: ApiClient) => queryOptions({ queryKey: queryKeys.library(), queryFn: () => api.games.library() }),
  friends: (api: ApiClient) => queryOptions({ queryKey: queryKeys.friends(), queryFn: () => api.friends.list() }),
  friendRequests: (api: ApiClient) =>
    queryOptions({ queryKey: queryKeys.friendRequests(), queryFn: () => api.friends.requests() }),
  conversations: (api: ApiClient) =>
    queryOptions({ queryKey: queryKeys.conversations(), queryFn: () => api.messages.conversations() }),
  messages: (api: ApiClient, userId: string) =>
    queryOptions({ queryKey: queryKeys.messages(userId), queryFn: () => api.messages.history(userId) }),
  profile: (api: ApiClient, username: string) =>
    queryOptions({ queryKey: queryKeys.profile(username), queryFn: () => api.users.profile(username) }),
  sessions: (api: ApiClient) => queryOptions({ queryKey: queryKeys.sessions(), queryFn: () => api.users.sessions() }),
  userSearch: (api: ApiClient, text: string) =>
    queryOptions({
      queryKey: queryKeys.userSearch(text),
      queryFn: () => api.users.search(text),
      enabled: text.trim().length >= 2,
    }),
  providers: (api: ApiClient) =>
    queryOptions({ queryKey: queryKeys.providers(api.baseUrl), queryFn: () => api.auth.providers() }),
  newsHome: (api: ApiClient) =>
    queryOptions({ queryKey: queryKeys.newsHome(), queryFn: () => api.content.news({ limit: 3 }) }),
  newsAll: (api: ApiClient) =>
    queryOptions({ queryKey: queryKeys.newsAll(), queryFn: () => api.content.news({ limit: 50 }) }),
  newsGame: (api: ApiClient, slug: string) =>
    queryOptions({ queryKey: queryKeys.newsGame(slug), queryFn: () => api.content.news({ game: slug, limit: 4 }) }),
  newsItem: (api: ApiClient, slug: string) =>
    queryOptions({ queryKey: queryKeys.newsItem(slug), queryFn: () => api.content.newsItem(slug) }),
  events: (api: ApiClient) => queryOptions({ queryKey: queryKeys.events(), queryFn: () => api.content.events() }),
  eventsAll: (api: ApiClient) =>
    queryOptions({ queryKey: queryKeys.eventsAll(), queryFn: () => api.content.events({ include_past: false }) }),
  streams: (api: ApiClient) => queryOptions({ queryKey: queryKeys.streams(), queryFn: () => api.content.streams() }),
};
