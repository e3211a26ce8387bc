// Each command of the host-command table as the front end calls it: the
// arguments it must send, a reply of the command's form and one that is not.
// Run by the bridge's unit test against a recording stand-in of the shell.
import type { Manifest } from "../api/types";
import type { CommandName, ReplyOf } from "./host-commands";
import type { InstallReport, InstalledGame, LauncherSettings } from "./host-records";
import { previewDefaultSettings } from "./preview";

type BridgeModule = typeof import("./bridge");

export interface HostCommandCase {
  name: string;
  call: (m: BridgeModule) => Promise<unknown>;
  command: CommandName;
  args: Record<string, unknown>;
  reply: unknown;
  malformed: unknown;
}

// A row whose good reply is of its command's type.
function row<K extends CommandName>(c: HostCommandCase & { command: K; reply: ReplyOf<K> }): HostCommandCase {
  return c;
}

const SETTINGS: LauncherSettings = {
  ...previewDefaultSettings(),
  api_url: "https://api.example",
  effective_library_dir: "/home/player/.local/share/quarvel/games",
  branches: { orbit: "beta" },
};

const GAME: InstalledGame = {
  slug: "orbit",
  branch: "stable",
  version: "1.0",
  build_id: "b1",
  dir: "/games/orbit",
  complete: true,
  size: 100,
};

const REPORT: InstallReport = { downloaded_files: 1, downloaded_bytes: 5, removed_files: 0, repaired: ["bin/run"] };

const MANIFEST: Manifest = {
  game: "orbit",
  branch: "stable",
  build_id: "b1",
  version: "1.0",
  executable: "bin/run",
  args: [],
  total_size: 5,
  files: [],
};

const LAUNCH = { slug: "orbit", title: "Орбита", ticket: "t", api_url: "https://game.example" };

export const hostCommandCases: HostCommandCase[] = [
  row({ name: "deviceId", call: (m) => m.bridge.deviceId(), command: "device_id", args: {}, reply: "dev-1", malformed: 7 }),
  row({ name: "getSettings", call: (m) => m.bridge.getSettings(), command: "get_settings", args: {}, reply: SETTINGS, malformed: { api_url: "https://api.example" } }),
  row({
    name: "getSettings without the effective folder",
    call: (m) => m.bridge.getSettings(),
    command: "get_settings",
    args: {},
    reply: { ...SETTINGS, effective_library_dir: undefined },
    malformed: { ...SETTINGS, branches: { orbit: 1 } },
  }),
  row({ name: "saveSettings", call: (m) => m.bridge.saveSettings(SETTINGS), command: "save_settings", args: { settings: SETTINGS }, reply: null, malformed: true }),
  row({
    name: "appInfo",
    call: (m) => m.bridge.appInfo(),
    command: "app_info",
    args: {},
    reply: { version: "1.2.0", os: "linux", arch: "x86_64", pinned_key: true },
    malformed: { version: "1.2.0", os: "linux", arch: "x86_64", pinned_key: "yes" },
  }),
  row({ name: "secretGet", call: (m) => m.bridge.secretGet("k"), command: "secret_get", args: { key: "k" }, reply: "v", malformed: { value: "v" } }),
  row({ name: "secretGet of nothing", call: (m) => m.bridge.secretGet("k"), command: "secret_get", args: { key: "k" }, reply: null, malformed: 0 }),
  row({ name: "secretSet", call: (m) => m.bridge.secretSet("k", "v"), command: "secret_set", args: { key: "k", value: "v" }, reply: null, malformed: "v" }),
  row({ name: "secretDelete", call: (m) => m.bridge.secretDelete("k"), command: "secret_delete", args: { key: "k" }, reply: null, malformed: false }),
  row({ name: "installed", call: (m) => m.bridge.installed(), command: "installed_games", args: {}, reply: [GAME], malformed: [{ ...GAME, size: -1 }] }),
  row({ name: "installed, none", call: (m) => m.bridge.installed(), command: "installed_games", args: {}, reply: [], malformed: null }),
  row({
    name: "install",
    call: (m) => m.bridge.install(MANIFEST, null, false),
    command: "install_game",
    args: { manifest: MANIFEST, publicKey: null, verify: false },
    reply: REPORT,
    malformed: { ...REPORT, repaired: [3] },
  }),
  row({ name: "cancelInstall", call: (m) => m.bridge.cancelInstall("orbit"), command: "cancel_install", args: { slug: "orbit" }, reply: null, malformed: {} }),
  row({ name: "uninstall", call: (m) => m.bridge.uninstall("orbit"), command: "uninstall_game", args: { slug: "orbit" }, reply: 12, malformed: 1.5 }),
  row({ name: "openGameDir", call: (m) => m.bridge.openGameDir("orbit"), command: "open_game_dir", args: { slug: "orbit" }, reply: null, malformed: "/games/orbit" }),
  row({ name: "running", call: (m) => m.bridge.running(), command: "running_games", args: {}, reply: ["orbit"], malformed: [1] }),
  row({ name: "launch", call: (m) => m.bridge.launch(LAUNCH), command: "launch_game", args: { args: LAUNCH }, reply: null, malformed: [] }),
  row({ name: "discord", call: (m) => m.bridge.discord("d", "s"), command: "discord_activity", args: { details: "d", status: "s" }, reply: null, malformed: 1 }),

  row({ name: "minimize", call: (m) => m.shellCommands.minimize(), command: "window.minimize", args: {}, reply: null, malformed: 0 }),
  row({ name: "toggleMaximize", call: (m) => m.shellCommands.toggleMaximize(), command: "window.toggle_maximize", args: {}, reply: null, malformed: 0 }),
  row({
    name: "internalToggleMaximize",
    call: (m) => m.shellCommands.internalToggleMaximize(),
    command: "window.internal_toggle_maximize",
    args: {},
    reply: null,
    malformed: 0,
  }),
  row({ name: "close", call: (m) => m.shellCommands.close(), command: "window.close", args: {}, reply: null, malformed: 0 }),
  row({ name: "startDragging", call: (m) => m.shellCommands.startDragging(), command: "window.start_dragging", args: {}, reply: null, malformed: 0 }),
  row({
    name: "pickFolder",
    call: (m) => m.shellCommands.pickFolder("Папка для игр"),
    command: "dialog.open",
    args: { directory: true, title: "Папка для игр" },
    reply: "/mnt/games",
    malformed: ["/mnt/games"],
  }),
  row({
    name: "pickFolder, cancelled",
    call: (m) => m.shellCommands.pickFolder("Папка для игр"),
    command: "dialog.open",
    args: { directory: true, title: "Папка для игр" },
    reply: null,
    malformed: 1,
  }),
  row({ name: "autostartEnabled", call: (m) => m.shellCommands.autostartEnabled(), command: "autostart.is_enabled", args: {}, reply: true, malformed: null }),
  row({ name: "setAutostart on", call: (m) => m.shellCommands.setAutostart(true), command: "autostart.enable", args: {}, reply: null, malformed: true }),
  row({ name: "setAutostart off", call: (m) => m.shellCommands.setAutostart(false), command: "autostart.disable", args: {}, reply: null, malformed: false }),
  row({
    name: "checkUpdate",
    call: (m) => m.shellCommands.checkUpdate(),
    command: "updater.check",
    args: {},
    reply: { version: "1.3.0", current_version: "1.2.0", date: "2025-01-01", body: "Исправления" },
    malformed: { version: "1.3.0" },
  }),
  row({ name: "checkUpdate, none", call: (m) => m.shellCommands.checkUpdate(), command: "updater.check", args: {}, reply: null, malformed: "1.3.0" }),
  row({
    name: "downloadAndInstall",
    call: (m) => m.shellCommands.downloadAndInstall(),
    command: "updater.download_and_install",
    args: {},
    reply: null,
    malformed: 0,
  }),
  row({ name: "restart", call: (m) => m.shellCommands.restart(), command: "process.restart", args: {}, reply: null, malformed: 0 }),
  row({
    name: "openExternal",
    call: (m) => m.openExternal("https://example.com/"),
    command: "opener.open_url",
    args: { url: "https://example.com/" },
    reply: null,
    malformed: "https://example.com/",
  }),
];
