// The one seam between the front end and the native host.
import { internals, type EventHandler } from "./internals";
import { previewInvoke } from "./preview";

export { isLauncherError, launcherErrorText, type LauncherError } from "./errors";

export const inApp: boolean = internals() !== undefined;

export function invokeCommand<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const shell = internals();
  const payload = args ?? {};
  if (inApp && shell) return shell.invoke(command, payload) as Promise<T>;
  return previewInvoke(command, payload) as Promise<T>;
}

export type Unsubscribe = () => void;

export async function listenEvent<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  const shell = internals();
  if (!inApp || !shell) return () => {};
  const id = await shell.listen(event, handler as EventHandler);
  return () => {
    void shell.unlisten(id).catch(() => {});
  };
}

// Opens the parsed address, not the text as given: the opener's scope takes
// "https://…" but not "HTTPS://…" or " https://…", which the page's own
// checks let through. A text that is no address rejects.
export async function openExternal(url: string): Promise<void> {
  const address = new URL(url).href;
  if (!inApp) {
    window.open(address, "_blank", "noopener");
    return;
  }
  const { openUrl } = await import("./opener");
  await openUrl(address);
}

export interface LaunchRequest {
  slug: string;
  title: string;
  ticket: string;
  api_url: string;
}

export const bridge = {
  deviceId: () => invokeCommand<string>("device_id"),
  getSettings: () => invokeCommand<Record<string, unknown>>("get_settings"),
  saveSettings: (settings: Record<string, unknown>) => invokeCommand<void>("save_settings", { settings }),
  appInfo: () => invokeCommand<{ version: string; os: string; arch: string; pinned_key: boolean }>("app_info"),
  secretGet: (key: string) => invokeCommand<string | null>("secret_get", { key }),
  secretSet: (key: string, value: string) => invokeCommand<void>("secret_set", { key, value }),
  secretDelete: (key: string) => invokeCommand<void>("secret_delete", { key }),
  installed: () => invokeCommand<unknown[]>("installed_games"),
  install: (manifest: unknown, publicKey: string | null, verify: boolean) =>
    invokeCommand<unknown>("install_game", { manifest, publicKey, verify }),
  cancelInstall: (slug: string) => invokeCommand<void>("cancel_install", { slug }),
  uninstall: (slug: string) => invokeCommand<void>("uninstall_game", { slug }),
  openGameDir: (slug: string) => invokeCommand<void>("open_game_dir", { slug }),
  running: () => invokeCommand<string[]>("running_games"),
  launch: (args: LaunchRequest) => invokeCommand<void>("launch_game", { args }),
  discord: (details: string, status: string) => invokeCommand<void>("discord_activity", { details, status }),
};

export interface UpdateInfo {
  version: string;
  current_version: string;
  date: string;
  body: string;
}

// The shell's own commands that the front end uses, keyed "group.command".
export const shellCommands = {
  minimize: () => invokeCommand<void>("window.minimize"),
  toggleMaximize: () => invokeCommand<void>("window.toggle_maximize"),
  internalToggleMaximize: () => invokeCommand<void>("window.internal_toggle_maximize"),
  close: () => invokeCommand<void>("window.close"),
  startDragging: () => invokeCommand<void>("window.start_dragging"),
  pickFolder: (title: string) => invokeCommand<string | null>("dialog.open", { directory: true, title }),
  autostartEnabled: () => invokeCommand<boolean>("autostart.is_enabled"),
  setAutostart: (enabled: boolean) => invokeCommand<void>(enabled ? "autostart.enable" : "autostart.disable"),
  checkUpdate: () => invokeCommand<UpdateInfo | null>("updater.check"),
  downloadAndInstall: () => invokeCommand<void>("updater.download_and_install"),
  restart: () => invokeCommand<void>("process.restart"),
};
