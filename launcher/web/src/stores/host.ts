// What the host knows of this computer: the launcher settings and the device
// identifier. The sign-in store reads the service address and the device
// identifier from here; the settings change through its `updateSettings`,
// since a new service address ends the session.
import { create } from "zustand";
import { bridge } from "../bridge/bridge";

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

export interface HostData {
  // null until the host has answered.
  settings: LauncherSettings | null;
  deviceId: string;
}

export const useHostStore = create<HostData>()(() => ({ settings: null, deviceId: "" }));

// Asks the host for its settings and the device identifier; rejects as the
// first of the two that fails. The store is left as it was: the caller
// applies the answer together with what follows from it.
export async function readHostData(): Promise<{ settings: LauncherSettings; deviceId: string }> {
  const [settings, deviceId] = await Promise.all([bridge.getSettings(), bridge.deviceId()]);
  return { settings: settings as unknown as LauncherSettings, deviceId };
}

// The current settings with `changes` over them, as the host is to keep them.
export function withChanges(changes: Partial<LauncherSettings>): LauncherSettings {
  return { ...useHostStore.getState().settings, ...changes } as LauncherSettings;
}

export function writeHostSettings(settings: LauncherSettings): Promise<void> {
  return bridge.saveSettings(settings as unknown as Record<string, unknown>);
}
