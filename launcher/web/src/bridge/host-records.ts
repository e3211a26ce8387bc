// The records that the host's commands take and answer, each with the check
// that its answers pass.
import {
  isCount,
  isFlag,
  isNumber,
  isText,
  listOf,
  mapOf,
  nullable,
  optional,
  recordOf,
} from "./reply-checks";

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

export const isLauncherSettings = recordOf<LauncherSettings>({
  api_url: isText,
  library_dir: nullable(isText),
  effective_library_dir: optional(isText),
  concurrency: isNumber,
  max_mbps: nullable(isNumber),
  close_to_tray: isFlag,
  start_minimized: isFlag,
  starfield: isFlag,
  discord_rpc: isFlag,
  notifications: isFlag,
  branches: mapOf(isText),
});

export interface AppInfo {
  version: string;
  os: string;
  arch: string;
  pinned_key: boolean;
}

export const isAppInfo = recordOf<AppInfo>({ version: isText, os: isText, arch: isText, pinned_key: isFlag });

// A game on this computer, as `installed_games` lists it.
export interface InstalledGame {
  slug: string;
  branch: string;
  version: string;
  build_id: string;
  dir: string;
  complete: boolean;
  size: number;
}

export const isInstalledGame = recordOf<InstalledGame>({
  slug: isText,
  branch: isText,
  version: isText,
  build_id: isText,
  dir: isText,
  complete: isFlag,
  size: isCount,
});

// What an install or verification did.
export interface InstallReport {
  downloaded_files: number;
  downloaded_bytes: number;
  removed_files: number;
  repaired: string[];
}

export const isInstallReport = recordOf<InstallReport>({
  downloaded_files: isCount,
  downloaded_bytes: isCount,
  removed_files: isCount,
  repaired: listOf(isText),
});

export interface LaunchRequest {
  slug: string;
  title: string;
  ticket: string;
  api_url: string;
}

// The launcher update that the shell's updater found.
export interface UpdateInfo {
  version: string;
  current_version: string;
  date: string;
  body: string;
}

export const isUpdateInfo = recordOf<UpdateInfo>({ version: isText, current_version: isText, date: isText, body: isText });
