// The one seam between the front end and the native host.
import { internals, type EventHandler } from "./internals";
import { checkedReply, type ArgsParam, type CommandName, type ReplyOf } from "./host-commands";
import type { LaunchRequest, LauncherSettings } from "./host-records";
import type { Manifest } from "../api/types";
import { previewInvoke } from "./preview";

export { isLauncherError, launcherErrorText, type LauncherError } from "./errors";
export type { AppInfo, InstallReport, InstalledGame, LaunchRequest, LauncherSettings, UpdateInfo } from "./host-records";

export const inApp: boolean = internals() !== undefined;

export async function invokeCommand<K extends CommandName>(command: K, ...[args]: ArgsParam<K>): Promise<ReplyOf<K>> {
  const shell = internals();
  const payload: Record<string, unknown> = args ?? {};
  const reply = inApp && shell ? await shell.invoke(command, payload) : await previewInvoke(command, payload);
  return checkedReply(command, reply);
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

export const bridge = {
  deviceId: () => invokeCommand("device_id"),
  getSettings: () => invokeCommand("get_settings"),
  saveSettings: (settings: LauncherSettings) => invokeCommand("save_settings", { settings }),
  appInfo: () => invokeCommand("app_info"),
  secretGet: (key: string) => invokeCommand("secret_get", { key }),
  secretSet: (key: string, value: string) => invokeCommand("secret_set", { key, value }),
  secretDelete: (key: string) => invokeCommand("secret_delete", { key }),
  installed: () => invokeCommand("installed_games"),
  install: (manifest: Manifest, publicKey: string | null, verify: boolean) =>
    invokeCommand("install_game", { manifest, publicKey, verify }),
  cancelInstall: (slug: string) => invokeCommand("cancel_install", { slug }),
  uninstall: (slug: string) => invokeCommand("uninstall_game", { slug }),
  openGameDir: (slug: string) => invokeCommand("open_game_dir", { slug }),
  running: () => invokeCommand("running_games"),
  launch: (args: LaunchRequest) => invokeCommand("launch_game", { args }),
  discord: (details: string, status: string) => invokeCommand("discord_activity", { details, status }),
};

// The shell's own commands that the front end uses, keyed "group.command".
export const shellCommands = {
  minimize: () => invokeCommand("window.minimize"),
  toggleMaximize: () => invokeCommand("window.toggle_maximize"),
  internalToggleMaximize: () => invokeCommand("window.internal_toggle_maximize"),
  close: () => invokeCommand("window.close"),
  startDragging: () => invokeCommand("window.start_dragging"),
  pickFolder: (title: string) => invokeCommand("dialog.open", { directory: true, title }),
  autostartEnabled: () => invokeCommand("autostart.is_enabled"),
  setAutostart: (enabled: boolean) => invokeCommand(enabled ? "autostart.enable" : "autostart.disable"),
  checkUpdate: () => invokeCommand("updater.check"),
  downloadAndInstall: () => invokeCommand("updater.download_and_install"),
  restart: () => invokeCommand("process.restart"),
};
