// Every call that the front end makes to the service, grouped by area.
// Each value written into a path is percent-encoded as one segment, so a
// slug or id holding "/", "..", "?" or "#" cannot reach another route.
import type { ApiClient } from "./client";
import type {
  Account,
  EventsQuery,
  FriendAddAnswer,
  Friend,
  FriendRequests,
  Game,
  GameSummary,
  KeySet,
  LaunchTicket,
  LibraryGame,
  Manifest,
  Message,
  Conversation,
  NewsArticle,
  NewsQuery,
  NewsTeaser,
  ProfileFields,
  ProviderList,
  PublicProfile,
  RegisterFields,
  ServiceEvent,
  Session,
  StreamList,
  TokenAnswer,
  UserCard,
} from "./types";

// A segment that is only "." or ".." would still be read as a step up or a
// step in place, however its dots are encoded: its "%" is encoded once more,
// so the service sees the literal text (no slug or id is ever a dot).
export function seg(value: string): string {
  if (value === "." || value === "..") return value.replaceAll(".", "%252E");
  return encodeURIComponent(value);
}
const noAuth = { auth: false } as const;

export function authCalls(api: ApiClient) {
  return {
    login: (login: string, password: string, deviceId: string) =>
      api.post("/v1/auth/login", { login, password, client: api.opts.client, device_id: deviceId }, noAuth) as Promise<TokenAnswer>,
    register: (fields: RegisterFields) =>
      api.post("/v1/auth/register", { ...fields, client: api.opts.client }, noAuth) as Promise<TokenAnswer>,
    refresh: (refreshToken: string) =>
      api.post("/v1/auth/refresh", { refresh_token: refreshToken }, noAuth) as Promise<TokenAnswer>,
    logout: async (refreshToken?: string | null): Promise<void> => {
      await api.post("/v1/auth/logout", refreshToken ? { refresh_token: refreshToken } : {}, noAuth);
    },
    verifyEmail: async (code: string): Promise<void> => {
      await api.post("/v1/auth/verify-email", { code });
    },
    resendVerification: async (): Promise<void> => {
      await api.post("/v1/auth/resend-verification");
    },
    forgot: async (email: string): Promise<void> => {
      await api.post("/v1/auth/password/forgot", { email }, noAuth);
    },
    reset: async (email: string, code: string, password: string): Promise<void> => {
      await api.post("/v1/auth/password/reset", { email, code, password }, noAuth);
    },
    providers: () => api.get("/v1/auth/providers", undefined, noAuth) as Promise<ProviderList>,
    oauthExchange: (code: string, deviceId: string) =>
      api.post("/v1/auth/oauth/exchange", { code, client: api.opts.client, device_id: deviceId }, noAuth) as Promise<TokenAnswer>,
    // Opened in the system browser; no request is sent from here.
    oauthStartUrl: (provider: string) =>
      api.baseUrl + "/v1/auth/oauth/" + seg(provider) + "/start?client=" + seg(api.opts.client),
  };
}

export function usersCalls(api: ApiClient) {
  return {
    me: () => api.get("/v1/users/me") as Promise<Account>,
    update: (fields: ProfileFields) =>
      api.patch("/v1/users/me", { display_name: fields.display_name, bio: fields.bio }) as Promise<Account>,
    uploadAvatar: (file: Blob) => {
      const form = new FormData();
      form.append("file", file);
      return api.post("/v1/users/me/avatar", form) as Promise<Account>;
    },
    // `current` is null for an account that has no password yet.
    changePassword: async (current: string | null, next: string): Promise<void> => {
      await api.post("/v1/users/me/password", { current_password: current, new_password: next });
    },
    sessions: () => api.get("/v1/users/me/sessions") as Promise<Session[]>,
    revokeSession: async (id: string): Promise<void> => {
      await api.del("/v1/users/me/sessions/" + seg(id));
    },
    search: (text: string) => api.get("/v1/users/search", { q: text }) as Promise<UserCard[]>,
    profile: (username: string) => api.get("/v1/users/" + seg(username)) as Promise<PublicProfile>,
  };
}

export function gamesCalls(api: ApiClient) {
  return {
    list: () => api.get("/v1/games") as Promise<GameSummary[]>,
    get: (slug: string) => api.get("/v1/games/" + seg(slug)) as Promise<Game>,
    claim: async (slug: string): Promise<void> => {
      await api.post("/v1/games/" + seg(slug) + "/claim");
    },
    manifest: (slug: string, branch: string) =>
      api.get("/v1/games/" + seg(slug) + "/branches/" + seg(branch) + "/manifest") as Promise<Manifest>,
    // `buildId` is left out of the body when the installed build is unknown.
    launch: (slug: string, branch: string, deviceId: string, buildId?: string | null) => {
      const body: Record<string, string> = { branch, device_id: deviceId };
      if (buildId) body.build_id = buildId;
      return api.post("/v1/games/" + seg(slug) + "/launch", body) as Promise<LaunchTicket>;
    },
    library: () => api.get("/v1/library") as Promise<LibraryGame[]>,
    jwks: () => api.get("/v1/.well-known/jwks.json", undefined, noAuth) as Promise<KeySet>,
  };
}

export function friendsCalls(api: ApiClient) {
  return {
    list: () => api.get("/v1/friends") as Promise<Friend[]>,
    requests: () => api.get("/v1/friends/requests") as Promise<FriendRequests>,
    add: (username: string) => api.post("/v1/friends/requests", { username }) as Promise<FriendAddAnswer>,
    accept: async (id: string): Promise<void> => {
      await api.post("/v1/friends/requests/" + seg(id) + "/accept");
    },
    // Declines an incoming request, and withdraws an outgoing one.
    decline: async (id: string): Promise<void> => {
      await api.post("/v1/friends/requests/" + seg(id) + "/decline");
    },
    remove: async (userId: string): Promise<void> => {
      await api.del("/v1/friends/" + seg(userId));
    },
  };
}

export function messagesCalls(api: ApiClient) {
  return {
    conversations: () => api.get("/v1/messages/conversations") as Promise<Conversation[]>,
    // Oldest first; without `before` the latest page.
    history: (userId: string, before?: string) =>
      api.get("/v1/messages/" + seg(userId), { before }) as Promise<Message[]>,
    send: (userId: string, text: string) => api.post("/v1/messages/" + seg(userId), { body: text }) as Promise<Message>,
    markRead: async (userId: string): Promise<void> => {
      await api.post("/v1/messages/" + seg(userId) + "/read");
    },
  };
}

export function contentCalls(api: ApiClient) {
  return {
    news: (query?: NewsQuery) => api.get("/v1/news", query ? { game: query.game, limit: query.limit } : undefined) as Promise<NewsTeaser[]>,
    newsItem: (slug: string) => api.get("/v1/news/" + seg(slug)) as Promise<NewsArticle>,
    events: (query?: EventsQuery) =>
      api.get("/v1/events", query ? { include_past: query.include_past } : undefined) as Promise<ServiceEvent[]>,
    streams: (game?: string) => api.get("/v1/streams", { game }) as Promise<StreamList>,
    // The always-current launcher download; no request is sent from here.
    launcherDownloadUrl: () => api.baseUrl + "/v1/launcher/download",
  };
}
