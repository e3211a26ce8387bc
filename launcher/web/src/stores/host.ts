// What the host knows of this computer: the launcher settings and the device
// identifier. The sign-in store reads the service address and the device
// identifier from here; the settings change through its `updateSettings`,
// since a new service address ends the session.
import { create } from "zustand";
import { bridge } from "../bridge/bridge";
import type { LauncherSettings } from "../bridge/host-records";

export type { LauncherSettings };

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
  return { settings, deviceId };
}

// The current settings with `changes` over them, as the host is to keep them.
export function withChanges(changes: Partial<LauncherSettings>): LauncherSettings {
  return { ...useHostStore.getState().settings, ...changes } as LauncherSettings;
}

export async function writeHostSettings(settings: LauncherSettings): Promise<void> {
  await bridge.saveSettings(settings);
}
