// Who is signed in and how the front end reaches the service: the session's
// status, user and access token and the one live API client. The launcher
// settings and the device identifier live in the host store, read from here.
// The refresh token never lives here: only in the host's credential store.
import { create } from "zustand";
import { ApiClient } from "../api/client";
import type { Account, TokenAnswer } from "../api/types";
import { bridge } from "../bridge/bridge";
import { queryClient } from "../api/query-client";
import { signOutFailure, toastBody } from "../format/failure-text";
import { errorText, toast } from "../ui/toasts";
import { readHostData, useHostStore, withChanges, writeHostSettings, type LauncherSettings } from "./host";
import { clearPendingSignIn } from "./sign-in-link";

export type AuthStatus = "loading" | "anonymous" | "authenticated";
export type { LauncherSettings } from "./host";

export const REFRESH_TOKEN_KEY = "refresh_token";
const PLACEHOLDER_API_URL = "http://127.0.0.1:8000";

// The stored refresh token with the address of the service that issued it:
// the keyring entry holds {"api_url": ..., "refresh_token": ...} as JSON
// text. A value that is not such a record is a bare token kept by an earlier
// version, taken as issued by the address the program is built to reach
// (and stored in the new form the next time a token is stored).
export interface StoredToken {
  token: string;
  // null: a bare token of an earlier version.
  issuer: string | null;
}

export function storedTokenText(issuer: string, token: string): string {
  return JSON.stringify({ api_url: issuer, refresh_token: token });
}

export function readStoredToken(text: string | null | undefined): StoredToken | null {
  if (typeof text !== "string" || text === "") return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === "object" && value !== null) {
      const { api_url, refresh_token } = value as Record<string, unknown>;
      if (typeof api_url === "string" && typeof refresh_token === "string") {
        return refresh_token === "" ? null : { token: refresh_token, issuer: api_url };
      }
    }
  } catch {
    // Not JSON: a bare token.
  }
  return { token: text, issuer: null };
}

// The service address the program is built with, which its settings name
// until the user names another; outside such a build (the browser preview)
// the preview's own default.
export function builtInAddress(): string {
  const address: unknown = import.meta.env.QUARVEL_DEFAULT_API_URL;
  return typeof address === "string" && address !== "" ? address : PLACEHOLDER_API_URL;
}

// One trailing "/" makes no other address, as for the client itself.
const sameAddress = (a: string, b: string) => a.replace(/\/$/, "") === b.replace(/\/$/, "");

// Whether the stored token may be sent to the service behind `api`.
const issuedBy = (stored: StoredToken, api: ApiClient) => sameAddress(stored.issuer ?? builtInAddress(), api.baseUrl);

// Only a web address can lead to the service; an empty one leads nowhere.
export function isServiceAddress(text: unknown): text is string {
  if (typeof text !== "string" || text === "" || text !== text.trim()) return false;
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
}

export const BAD_ADDRESS = "Адрес API должен начинаться с http:// или https://";

interface AuthState {
  status: AuthStatus;
  user: Account | null;
  accessToken: string | null;
  api: ApiClient;
  // Why `init` could not finish (the settings, the device identifier or the
  // stored token could not be read); null while it has not failed.
  startFailure: string | null;

  init: () => Promise<void>;
  applyTokens: (answer: TokenAnswer) => Promise<void>;
  login: (login: string, password: string) => Promise<void>;
  register: (email: string, username: string, password: string) => Promise<void>;
  exchangeOAuth: (code: string) => Promise<void>;
  logout: () => Promise<void>;
  setUser: (user: Account) => void;
  updateSettings: (changes: Partial<LauncherSettings>) => Promise<void>;
}

const deviceId = () => useHostStore.getState().deviceId;

const signedOut = { status: "anonymous", user: null, accessToken: null } as const;

// One session: from a sign-in (or the start) until a sign-out, the loss of
// the session or a new client. Whatever was started in it (a refresh, a code
// exchange, a request's 401) counts only while it has not ended.
interface Session {
  ended: boolean;
  // Its refresh token, as stored in the keyring: a sign-out ends the session
  // at the service even when the keyring cannot be read (a locked keyring
  // answers as if nothing were stored).
  refreshToken?: string;
}

// What an answer belongs to: the session and the client that asked.
interface Ticket {
  session: Session;
  client: ApiClient;
}

export const useAuthStore = create<AuthState>()((set, get) => {
  let session: Session = { ended: false };

  const ticket = (): Ticket => ({ session, client: get().api });
  const live = (t: Ticket) => t.session === session && !t.session.ended && t.client === get().api;

  const endSession = () => {
    session.ended = true;
    session = { ended: false };
  };

  // Ends the session and forgets it in memory with every answer the service
  // gave it, so the next account never sees the previous one's data.
  const forgetSession = (changes: Partial<AuthState> = {}) => {
    endSession();
    set({ ...signedOut, ...changes });
    clearPendingSignIn();
    queryClient.clear();
  };

  // The session a dropped answer opened at the service is ended there too.
  const drop = (answer: TokenAnswer, t: Ticket) => {
    if (answer.refresh_token) void t.client.auth.logout(answer.refresh_token).catch(() => {});
    return false;
  };

  // Applies a token answer to the session that asked for it; answers true
  // when applied. `kept`: the stored token that a refresh sent.
  const settle = async (answer: TokenAnswer, t: Ticket, kept?: StoredToken): Promise<boolean> => {
    if (!live(t)) return drop(answer, t);
    // A bare token of an earlier version that this service just accepted is
    // stored in the new form, with its issuer.
    const keep = answer.refresh_token || (kept?.issuer === null ? kept.token : "");
    if (keep) await bridge.secretSet(REFRESH_TOKEN_KEY, storedTokenText(t.client.baseUrl, keep));
    if (!live(t)) return drop(answer, t);
    t.session.refreshToken = answer.refresh_token || kept?.token || t.session.refreshToken;
    clearPendingSignIn();
    set({ accessToken: answer.access_token, user: answer.user, status: "authenticated" });
    return true;
  };

  // A stored token of another service goes back to it (not awaited), so its
  // session ends there. A bare token's issuer is not known for sure: it is
  // sent nowhere.
  const endAtIssuer = (stored: StoredToken) => {
    if (stored.issuer === null || !isServiceAddress(stored.issuer)) return;
    void makeClient(stored.issuer).auth.logout(stored.token).catch(() => {});
  };

  const refresh = async (t: Ticket): Promise<string | null> => {
    if (!live(t)) return null;
    const stored = readStoredToken(await bridge.secretGet(REFRESH_TOKEN_KEY));
    if (!live(t) || !stored) return null;
    if (issuedBy(stored, t.client)) {
      try {
        const answer = await t.client.auth.refresh(stored.token);
        return (await settle(answer, t, stored)) ? answer.access_token : null;
      } catch {
        // A rejected token and an unreachable service alike end the session.
        if (!live(t)) return null;
      }
    } else {
      // A token that another service issued (the settings file was changed
      // since) is not sent here: it ends the session as a rejected one does,
      // and goes back to its issuer so the session ends there too.
      endAtIssuer(stored);
    }
    await bridge.secretDelete(REFRESH_TOKEN_KEY).catch(() => {});
    if (live(t)) forgetSession();
    return null;
  };

  // The refresh token of the session `ending` that `client`'s service
  // issued: the one the page holds while signed in, else the keyring's.
  const tokenOf = async (ending: Session, client: ApiClient): Promise<string | null> => {
    if (ending.refreshToken && get().status === "authenticated") return ending.refreshToken;
    const stored = readStoredToken(await bridge.secretGet(REFRESH_TOKEN_KEY).catch(() => null));
    return stored && issuedBy(stored, client) ? stored.token : null;
  };

  const makeClient = (baseUrl: string): ApiClient => {
    const client: ApiClient = new ApiClient({
      baseUrl,
      client: "launcher",
      // A replaced client sends no token: the session is another service's.
      getToken: () => (get().api === client ? get().accessToken : null),
      session: () => session,
      refresh: (owner) => refresh({ session: owner as Session, client }),
      onAuthLost: (owner) => {
        if (!live({ session: owner as Session, client })) return;
        void bridge.secretDelete(REFRESH_TOKEN_KEY).catch(() => {});
        forgetSession();
      },
    });
    return client;
  };

  // A sign-in through the current client, applied only to the session that
  // started it.
  const signIn = async (call: (api: ApiClient) => Promise<TokenAnswer>) => {
    const t = ticket();
    await settle(await call(t.client), t);
  };

  return {
    status: "loading",
    user: null,
    accessToken: null,
    api: makeClient(PLACEHOLDER_API_URL),
    startFailure: null,

    init: async () => {
      set({ startFailure: null });
      try {
        const host = await readHostData();
        endSession();
        const api = makeClient(host.settings.api_url);
        useHostStore.setState(host);
        set({ api });
        const token = await api.refreshToken();
        if (!token && get().status === "loading") set({ status: "anonymous" });
      } catch (failure) {
        // Without settings, device identifier or the stored token there is
        // no service to sign in to: the start-up view offers to try again.
        set({ startFailure: errorText(failure) });
      }
    },

    applyTokens: async (answer) => {
      await settle(answer, ticket());
    },

    login: (login, password) => signIn((api) => api.auth.login(login, password, deviceId())),

    register: (email, username, password) =>
      signIn((api) => api.auth.register({ email, username, password, device_id: deviceId() })),

    exchangeOAuth: (code) => signIn((api) => api.auth.oauthExchange(code, deviceId())),

    logout: async () => {
      const client = get().api;
      const ending = session;
      // Nothing of this session is applied from here on: a refresh that
      // answers while the service is told cannot sign the user back in.
      ending.ended = true;
      await client.auth.logout(await tokenOf(ending, client)).catch(() => {});
      // The delete goes to the host before the sign-in screen can store a
      // new token; the session is forgotten whatever the keyring says.
      const deleted = bridge.secretDelete(REFRESH_TOKEN_KEY);
      forgetSession();
      try {
        await deleted;
      } catch (failure) {
        toast.error("Не удалось удалить сохранённый вход", toastBody(signOutFailure(errorText(failure))));
      }
    },

    setUser: (user) => set({ user }),

    updateSettings: async (changes) => {
      if ("api_url" in changes && !isServiceAddress(changes.api_url)) throw BAD_ADDRESS;
      const current = useHostStore.getState().settings;
      const next = withChanges(changes);
      const address = changes.api_url;
      await writeHostSettings(next);
      if (address === undefined || address === current?.api_url) {
        useHostStore.setState({ settings: next });
        return;
      }
      // The session ends with the old address: its refresh token is sent
      // back to the service that issued it, and no token of it reaches the
      // new address.
      const old = get().api;
      const ending = session;
      ending.ended = true;
      const token = await tokenOf(ending, old);
      if (token) void old.auth.logout(token).catch(() => {});
      const deleted = bridge.secretDelete(REFRESH_TOKEN_KEY).catch(() => {});
      useHostStore.setState({ settings: next });
      forgetSession({ api: makeClient(address) });
      await deleted;
    },
  };
});
