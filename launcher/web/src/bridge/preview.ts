// Stands in for the host when the page runs in an ordinary browser, so that
// sign-in, store and settings screens can be used during development.

import { isCommandName, type CommandName, type Handler, type SentHandler } from "./host-commands";
import type { AppInfo, LauncherSettings } from "./host-records";

const SETTINGS_KEY = "qv-settings";
const LEGACY_SECRET_PREFIX = "qv-secret-";

export const PREVIEW_DEVICE_ID = "dev-browserpreview000000000000000";

export const PREVIEW_APP_INFO: AppInfo = {
  version: "1.0.0-preview",
  os: "browser",
  arch: "",
  pinned_key: false,
};

export function previewDefaultSettings(): LauncherSettings {
  return {
    api_url: "http://127.0.0.1:8000",
    library_dir: null,
    effective_library_dir: "C:\\Users\\Player\\AppData\\Local\\Quarvel\\games",
    concurrency: 6,
    max_mbps: null,
    close_to_tray: true,
    start_minimized: false,
    starfield: true,
    discord_rpc: true,
    notifications: true,
    branches: {},
  };
}

// Lives as long as the page; nothing secret goes to local storage.
const secrets = new Map<string, string>();

// The commands that work outside the application. A saved settings record
// is answered as it was saved; the bridge checks it as any reply.
const preview: { [K in CommandName]?: Handler<K> } = {
  device_id: () => PREVIEW_DEVICE_ID,
  get_settings: () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null") ?? previewDefaultSettings(),
  save_settings: ({ settings }) => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
  },
  secret_get: ({ key }) => secrets.get(String(key)) ?? localStorage.getItem(LEGACY_SECRET_PREFIX + String(key)) ?? null,
  secret_set: ({ key, value }) => {
    secrets.set(String(key), String(value));
  },
  secret_delete: ({ key }) => {
    secrets.delete(String(key));
    localStorage.removeItem(LEGACY_SECRET_PREFIX + String(key));
  },
  installed_games: () => [],
  running_games: () => [],
  app_info: () => ({ ...PREVIEW_APP_INFO }),
};

export async function previewInvoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  const handler: SentHandler | undefined = isCommandName(command) ? preview[command] : undefined;
  if (!handler) throw { kind: "other", message: "Доступно только в приложении Quarvel" };
  return handler(args);
}
