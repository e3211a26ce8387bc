// Who is signed in and how the front end reaches the service: the session's
// status, user and access token, the launcher settings, the device
// identifier and the one live API client. The refresh token never lives
// here: only in the host's credential store.
import { create } from "zustand";
import { ApiClient } from "../api/client";
import type { Account, TokenAnswer } from "../api/types";
import { bridge, queryClient } from "../bridge/bridge";
import { errorText, toast } from "../ui/toasts";
import { clearPendingSignIn } from "./sign-in-link";

export type AuthStatus = "loading" | "anonymous" | "authenticated";

// The host's settings record as `get_settings` answers it, with later
// changes merged in.
export interface LauncherSettings {
  api_url: string;
  library_dir: string | null;
  effective_library_dir?: string;
  concurrency: number;
  max_mbps: number | null;
  close_to_tray: boolean;
  start_minimized: boolean;
  starfield: boolean;
  discord_rpc: boolean;
  notifications: boolean;
  branches: Record<string, string>;
}

export const REFRESH_TOKEN_KEY = "refresh_token";
const PLACEHOLDER_API_URL = "http://127.0.0.1:8000";

interface AuthState {
  status: AuthStatus;
  user: Account | null;
  accessToken: string | null;
  settings: LauncherSettings | null;
  deviceId: string;
  api: ApiClient;

  init: () => Promise<void>;
  applyTokens: (answer: TokenAnswer) => Promise<void>;
  login: (login: string, password: string) => Promise<void>;
  register: (email: string, username: string, password: string) => Promise<void>;
  exchangeOAuth: (code: string) => Promise<void>;
  logout: () => Promise<void>;
  setUser: (user: Account) => void;
  updateSettings: (changes: Partial<LauncherSettings>) => Promise<void>;
}

const signedOut = { status: "anonymous", user: null, accessToken: null } as const;

export const useAuthStore = create<AuthState>()((set, get) => {
  // Forgets the session in memory and every answer the service gave it, so
  // the next account never sees the previous one's data.
  const forgetSession = () => {
    set(signedOut);
    clearPendingSignIn();
    queryClient.clear();
  };

  const refresh = async (): Promise<string | null> => {
    const stored = await bridge.secretGet(REFRESH_TOKEN_KEY);
    if (!stored) return null;
    try {
      const answer = await get().api.auth.refresh(stored);
      await get().applyTokens(answer);
      return answer.access_token;
    } catch {
      // A rejected token and an unreachable service alike end the session.
      await bridge.secretDelete(REFRESH_TOKEN_KEY).catch(() => {});
      forgetSession();
      return null;
    }
  };

  const makeClient = (baseUrl: string) =>
    new ApiClient({
      baseUrl,
      client: "launcher",
      getToken: () => get().accessToken,
      refresh,
      onAuthLost: () => {
        void bridge.secretDelete(REFRESH_TOKEN_KEY).catch(() => {});
        forgetSession();
      },
    });

  return {
    status: "loading",
    user: null,
    accessToken: null,
    settings: null,
    deviceId: "",
    api: makeClient(PLACEHOLDER_API_URL),

    init: async () => {
      try {
        const [settings, deviceId] = await Promise.all([bridge.getSettings(), bridge.deviceId()]);
        const loaded = settings as unknown as LauncherSettings;
        const api = makeClient(loaded.api_url);
        set({ settings: loaded, deviceId, api });
        const token = await api.refreshToken();
        if (!token) set({ status: "anonymous" });
      } catch (failure) {
        // Without settings, device identifier or the stored token the
        // session cannot resume; signing in again is the way on.
        set(signedOut);
        toast.error("Не удалось загрузить настройки", errorText(failure));
      }
    },

    applyTokens: async (answer) => {
      if (answer.refresh_token) await bridge.secretSet(REFRESH_TOKEN_KEY, answer.refresh_token);
      clearPendingSignIn();
      set({ accessToken: answer.access_token, user: answer.user, status: "authenticated" });
    },

    login: async (login, password) => {
      const answer = await get().api.auth.login(login, password, get().deviceId);
      await get().applyTokens(answer);
    },

    register: async (email, username, password) => {
      const answer = await get().api.auth.register({ email, username, password, device_id: get().deviceId });
      await get().applyTokens(answer);
    },

    exchangeOAuth: async (code) => {
      const answer = await get().api.auth.oauthExchange(code, get().deviceId);
      await get().applyTokens(answer);
    },

    logout: async () => {
      const stored = await bridge.secretGet(REFRESH_TOKEN_KEY).catch(() => null);
      await get()
        .api.auth.logout(stored)
        .catch(() => {});
      await bridge.secretDelete(REFRESH_TOKEN_KEY);
      forgetSession();
    },

    setUser: (user) => set({ user }),

    updateSettings: async (changes) => {
      const current = get().settings;
      const next = { ...current, ...changes } as LauncherSettings;
      const address = changes.api_url;
      const moved = typeof address === "string" && address !== "" && address !== current?.api_url;
      if (moved) {
        // No token may reach an address the user has not signed in to: the
        // session ends here before anything is sent there.
        await bridge.secretDelete(REFRESH_TOKEN_KEY);
        forgetSession();
      }
      await bridge.saveSettings(next as unknown as Record<string, unknown>);
      set(moved ? { settings: next, api: makeClient(address) } : { settings: next });
    },
  };
});
