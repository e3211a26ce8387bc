// The settings page's saves run one after another, each on the record the
// previous one left, so two quick changes never write over each other.
import { useMutation } from "@tanstack/react-query";
import { useAuthStore } from "../../stores/auth";
import type { LauncherSettings } from "../../stores/host";

let last: Promise<unknown> = Promise.resolve();

// Settles as the session store's save of these changes does.
export function saveSettings(changes: Partial<LauncherSettings>): Promise<void> {
  const run = last.catch(() => {}).then(() => useAuthStore.getState().updateSettings(changes));
  last = run;
  return run;
}

// A save from the page, as a write of its own. `mutateAsync` settles as the
// save does, for a control that restores its value on a refusal.
export function useSaveSettings() {
  return useMutation({ mutationFn: saveSettings });
}
