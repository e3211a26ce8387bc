// Stands in for the host when the page runs in an ordinary browser, so that
// sign-in, store and settings screens can be used during development.

const SETTINGS_KEY = "qv-settings";
const LEGACY_SECRET_PREFIX = "qv-secret-";

export const PREVIEW_DEVICE_ID = "dev-browserpreview000000000000000";

export const PREVIEW_APP_INFO = {
  version: "1.0.0-preview",
  os: "browser",
  arch: "",
  pinned_key: false,
};

export function previewDefaultSettings(): Record<string, unknown> {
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

export async function previewInvoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  switch (command) {
    case "device_id":
      return PREVIEW_DEVICE_ID;
    case "get_settings": {
      const saved = JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null");
      return saved ?? previewDefaultSettings();
    }
    case "save_settings":
      localStorage.setItem(SETTINGS_KEY, JSON.stringify(args.settings));
      return undefined;
    case "secret_get": {
      const key = String(args.key);
      return secrets.get(key) ?? localStorage.getItem(LEGACY_SECRET_PREFIX + key) ?? null;
    }
    case "secret_set":
      secrets.set(String(args.key), String(args.value));
      return undefined;
    case "secret_delete":
      secrets.delete(String(args.key));
      localStorage.removeItem(LEGACY_SECRET_PREFIX + String(args.key));
      return undefined;
    case "installed_games":
    case "running_games":
      return [];
    case "app_info":
      return { ...PREVIEW_APP_INFO };
    default:
      throw { kind: "other", message: "Доступно только в приложении Quarvel" };
  }
}
