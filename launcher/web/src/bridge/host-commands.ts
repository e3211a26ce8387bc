// Every command that the page sends to the host: its name, the argument
// object it takes and the check its reply must pass. The bridge, the browser
// preview and the tests' stand-ins of the host take their names and types
// from here, so a command is added here and in the host, and the compiler
// finds every place that must follow. A test holds these names to the
// host's own (`quarvel-hostctl --list-commands`).
import type { Manifest } from "../api/types";
import { malformedReply } from "./errors";
import {
  isAppInfo,
  isInstallReport,
  isInstalledGame,
  isLauncherSettings,
  isUpdateInfo,
  type AppInfo,
  type InstallReport,
  type InstalledGame,
  type LaunchRequest,
  type LauncherSettings,
  type UpdateInfo,
} from "./host-records";
import { isCount, isFlag, isNothing, isText, listOf, nullable, type Check, type Nothing } from "./reply-checks";

// One command: the check of its reply; `args` only carries the argument type.
export interface CommandSpec<A, R> {
  readonly reply: Check<R>;
  readonly args?: A;
}

function command<A, R>(reply: Check<R>): CommandSpec<A, R> {
  return { reply };
}

// A command that takes no arguments.
export type NoArgs = Record<string, never>;

// The host's own commands.
const hostTable = {
  app_info: command<NoArgs, AppInfo>(isAppInfo),
  device_id: command<NoArgs, string>(isText),
  secret_get: command<{ key: string }, string | null>(nullable(isText)),
  secret_set: command<{ key: string; value: string }, Nothing>(isNothing),
  secret_delete: command<{ key: string }, Nothing>(isNothing),
  get_settings: command<NoArgs, LauncherSettings>(isLauncherSettings),
  save_settings: command<{ settings: LauncherSettings }, Nothing>(isNothing),
  installed_games: command<NoArgs, InstalledGame[]>(listOf(isInstalledGame)),
  // The manifest goes exactly as the service gave it; `publicKey` is the platform's key when known.
  install_game: command<{ manifest: Manifest; publicKey: string | null; verify: boolean }, InstallReport>(isInstallReport),
  cancel_install: command<{ slug: string }, Nothing>(isNothing),
  // Answers how many files it removed.
  uninstall_game: command<{ slug: string }, number>(isCount),
  launch_game: command<{ args: LaunchRequest }, Nothing>(isNothing),
  running_games: command<NoArgs, string[]>(listOf(isText)),
  open_game_dir: command<{ slug: string }, Nothing>(isNothing),
  discord_activity: command<{ details: string; status: string }, Nothing>(isNothing),
};

// The shell's own commands that the page uses, keyed "group.command"; the
// shell lets the page call them (`quarvel-hostctl --list-shell-commands`).
const shellTable = {
  "window.minimize": command<NoArgs, Nothing>(isNothing),
  "window.toggle_maximize": command<NoArgs, Nothing>(isNothing),
  "window.internal_toggle_maximize": command<NoArgs, Nothing>(isNothing),
  "window.close": command<NoArgs, Nothing>(isNothing),
  "window.start_dragging": command<NoArgs, Nothing>(isNothing),
  // A folder's path, or null when the user cancels.
  "dialog.open": command<{ directory: true; title: string }, string | null>(nullable(isText)),
  "autostart.is_enabled": command<NoArgs, boolean>(isFlag),
  "autostart.enable": command<NoArgs, Nothing>(isNothing),
  "autostart.disable": command<NoArgs, Nothing>(isNothing),
  "updater.check": command<NoArgs, UpdateInfo | null>(nullable(isUpdateInfo)),
  "updater.download_and_install": command<NoArgs, Nothing>(isNothing),
  "process.restart": command<NoArgs, Nothing>(isNothing),
  "opener.open_url": command<{ url: string }, Nothing>(isNothing),
};

type Table = typeof hostTable & typeof shellTable;

export type HostCommandName = keyof typeof hostTable;
export type ShellCommandName = keyof typeof shellTable;
export type CommandName = keyof Table;

export type ArgsOf<K extends CommandName> =
  Table[K] extends CommandSpec<infer A extends Record<string, unknown>, unknown> ? A : never;
export type ReplyOf<K extends CommandName> = Table[K] extends CommandSpec<unknown, infer R> ? R : never;

// Read through this view, a generic name keeps its own argument and reply types.
export const commandTable: { [K in CommandName]: CommandSpec<ArgsOf<K>, ReplyOf<K>> } = { ...hostTable, ...shellTable };

export const hostCommandNames = Object.keys(hostTable);
export const shellCommandNames = Object.keys(shellTable);

// The reply, once it has passed its command's check; throws the failure
// that callers show otherwise.
export function checkedReply<K extends CommandName>(command: K, reply: unknown): ReplyOf<K> {
  if (!commandTable[command].reply(reply)) throw malformedReply(command);
  return reply;
}

export function isCommandName(name: string): name is CommandName {
  return Object.hasOwn(commandTable, name);
}

// One command's implementation in a stand-in of the host.
export type Handler<K extends CommandName> = (args: ArgsOf<K>) => ReplyOf<K> | Promise<ReplyOf<K>>;

// A handler as a transport calls it, with the argument object as sent
// (a method's parameter, so every typed handler fits).
export type SentHandler = { call(args: Record<string, unknown>): unknown }["call"];

// The arguments of a call: optional for a command that takes none.
export type ArgsParam<K extends CommandName> = NoArgs extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];
