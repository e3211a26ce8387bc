// The settings page's saves run one after another, each on the record the
// previous one left, so two quick changes never write over each other.
import { useAuthStore } from "../../stores/auth";
import type { LauncherSettings } from "../../stores/host";

let last: Promise<unknown> = Promise.resolve();

// Settles as the session store's save of these changes does.
export function saveSettings(changes: Partial<LauncherSettings>): Promise<void> {
  const run = last.catch(() => {}).then(() => useAuthStore.getState().updateSettings(changes));
  last = run;
  return run;
}
