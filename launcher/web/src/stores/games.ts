// The games on this computer as the host reports them, the operation under
// way for each, and the actions that start installs, verifications,
// cancellations, uninstalls and launches.
import { useEffect } from "react";
import { create } from "zustand";
import { ApiError } from "../api/client";
import { queryKeys } from "../api/query-keys";
import { bridge, isLauncherError, launcherErrorText, listenEvent } from "../bridge/bridge";
import { queryClient } from "../api/query-client";
import { errorText, toast } from "../ui/kit";
import { useAuthStore } from "./auth";
import { useHostStore } from "./host";
import { nextRun, type DownloadRun } from "./download-run";
import type { Busy, GameStateEvent, InstallProgress, InstallProgressEvent, InstalledGame } from "./games-records";

export type { Busy, InstallProgress, InstalledGame } from "./games-records";

// Maps keep the order in which games first got an entry; a cleared entry
// keeps its key and holds no value. Plain objects would put slugs such as
// "2048" first, so these are Maps, copied on every change.
export type Entries<T> = ReadonlyMap<string, T | undefined>;

export interface InstallOptions {
  verify?: boolean;
}

export interface GamesState {
  installed: ReadonlyMap<string, InstalledGame>;
  progress: Entries<InstallProgress>;
  // The download under way for each game with a record in the download phase.
  runs: ReadonlyMap<string, DownloadRun>;
  busy: Entries<Busy>;
  running: ReadonlyMap<string, boolean>;
  publicKey: string | null;
  refreshInstalled: () => Promise<void>;
  install: (slug: string, branch: string, options?: InstallOptions) => Promise<boolean>;
  cancel: (slug: string) => Promise<void>;
  uninstall: (slug: string) => Promise<void>;
  launch: (slug: string, title: string, branch: string) => Promise<void>;
}

function put<T>(map: Entries<T>, slug: string, value: T | undefined): Map<string, T | undefined> {
  const next = new Map(map);
  next.set(slug, value);
  return next;
}

function withRun(runs: ReadonlyMap<string, DownloadRun>, slug: string, run: DownloadRun | undefined) {
  const next = new Map(runs);
  if (run) next.set(slug, run);
  else next.delete(slug);
  return next;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function hasSlug(value: unknown): value is { slug: string } {
  return isRecord(value) && typeof value.slug === "string";
}

// The body of an error toast for any failure.
export function failureText(error: unknown): string | undefined {
  return isLauncherError(error) ? launcherErrorText(error) : errorText(error);
}

function reportFailure(title: string, error: unknown): void {
  if (isLauncherError(error) && error.kind === "cancelled") return;
  toast.error(title, failureText(error));
}

export const useGamesStore = create<GamesState>()((set, get) => {
  const setBusy = (slug: string, value: Busy | undefined) => set((s) => ({ busy: put(s.busy, slug, value) }));

  // The lists are reloaded after every operation; a failure to reload is
  // nobody's to report, and the lists simply stay as they were.
  const reload = () => get().refreshInstalled().catch(() => {});

  // One verification and relaunch per press: a launch that still finds
  // changed files after a good verification is reported, not repeated.
  async function launch(slug: string, title: string, branch: string, mayRepair: boolean): Promise<void> {
    const { api } = useAuthStore.getState();
    const { deviceId } = useHostStore.getState();
    setBusy(slug, "launch");
    try {
      const buildId = get().installed.get(slug)?.build_id;
      const ticket = await api.games.launch(slug, branch, deviceId, buildId);
      await bridge.launch({ slug, title, ticket: ticket.ticket, api_url: ticket.api_url });
    } catch (error) {
      if (mayRepair && isLauncherError(error) && error.kind === "files_changed") {
        toast("Проверяем файлы игры", "Некоторые файлы изменены — восстанавливаем их перед запуском");
        setBusy(slug, undefined);
        if (await get().install(slug, branch, { verify: true })) await launch(slug, title, branch, false);
      } else if (error instanceof ApiError && error.code === "email_not_verified") {
        toast.error("Подтвердите почту", "Мы отправили письмо со ссылкой. Проверьте почту и попробуйте снова.");
      } else {
        // A game removed outside the launcher: the lists are reloaded, as a
        // refresh does, before the failure is shown, so that the page no
        // longer offers to play it.
        if (isLauncherError(error) && error.kind === "not_installed") await reload();
        toast.error("Не удалось запустить", failureText(error));
      }
    } finally {
      setBusy(slug, undefined);
    }
  }

  return {
    installed: new Map(),
    progress: new Map(),
    runs: new Map(),
    busy: new Map(),
    running: new Map(),
    publicKey: null,

    refreshInstalled: async () => {
      const [installed, running] = await Promise.all([bridge.installed(), bridge.running()]);
      set({
        installed: new Map(installed.map((game) => [game.slug, game])),
        running: new Map(running.map((slug) => [slug, true])),
      });
    },

    install: async (slug, branch, options = {}) => {
      if (get().busy.get(slug)) return false;
      const verify = options.verify === true;
      setBusy(slug, verify ? "verify" : "install");
      let done = false;
      try {
        const api = useAuthStore.getState().api;
        const key = await fetchPlatformKey();
        let manifest = await api.games.manifest(slug, branch);
        try {
          await bridge.install(manifest, key, verify);
        } catch (error) {
          if (!isLauncherError(error) || error.kind !== "link_expired") throw error;
          manifest = await api.games.manifest(slug, branch);
          await bridge.install(manifest, key, verify);
        }
        toast.success(verify ? "Проверка завершена" : "Готово к игре", manifest.game + " " + manifest.version);
        done = true;
      } catch (error) {
        reportFailure("Не удалось установить", error);
      }
      set((s) => ({
        busy: put(s.busy, slug, undefined),
        progress: put(s.progress, slug, undefined),
        runs: withRun(s.runs, slug, undefined),
      }));
      await reload();
      return done;
    },

    cancel: async (slug) => {
      try {
        await bridge.cancelInstall(slug);
      } catch (error) {
        toast.error("Не удалось отменить", failureText(error));
      }
    },

    uninstall: async (slug) => {
      try {
        await bridge.uninstall(slug);
        toast("Игра удалена");
      } catch (error) {
        toast.error("Не удалось удалить", failureText(error));
      }
      await reload();
    },

    launch: (slug, title, branch) => launch(slug, title, branch, true),
  };
});

// The platform's public key: fetched once it is known, asked again after a
// failure or an empty key set. Never fails.
export async function fetchPlatformKey(): Promise<string | null> {
  const known = useGamesStore.getState().publicKey;
  if (known) return known;
  try {
    const keys = await useAuthStore.getState().api.games.jwks();
    const first: unknown = isRecord(keys) && Array.isArray(keys.keys) ? keys.keys[0] : undefined;
    const key = isRecord(first) && typeof first.x === "string" ? first.x : null;
    useGamesStore.setState({ publicKey: key });
    return key;
  } catch {
    return null;
  }
}

let attached = false;

// Feeds the host's game events into the store. Only the first call of the
// page's life subscribes; the subscriptions are never removed.
export function attachNativeEvents(onStopped: (slug: string, playSeconds: number) => void): void {
  if (attached) return;
  attached = true;
  void listenEvent<InstallProgressEvent>("install-progress", (event) => {
    if (!hasSlug(event) || !isRecord(event.progress)) return;
    const at = performance.now();
    useGamesStore.setState((s) => ({
      progress: put(s.progress, event.slug, event.progress),
      runs: withRun(s.runs, event.slug, nextRun(s.runs.get(event.slug), event.progress, at)),
    }));
  }).catch(() => {});
  void listenEvent<GameStateEvent>("game-state", (event) => {
    if (!hasSlug(event)) return;
    const running = event.running === true;
    useGamesStore.setState((s) => ({ running: new Map(s.running).set(event.slug, running) }));
    if (!running) onStopped(event.slug, Number(event.play_seconds) || 0);
  }).catch(() => {});
}

// Ties the host's game events to the store and the cached game pages once
// per page life, and reloads the lists whenever the signed-in layout mounts.
export function useNativeGames(): void {
  useEffect(() => {
    attachNativeEvents((slug) => void queryClient.invalidateQueries({ queryKey: queryKeys.game(slug) }));
    void useGamesStore.getState().refreshInstalled().catch(() => {});
  }, []);
}
