// What the settings fields save for the text in them, and the texts the
// page shows for the host's records.
import type { LauncherSettings } from "../../stores/host";

export interface AppInfo {
  version: string;
  os: string;
  arch: string;
  pinned_key: boolean;
}

const DEFAULT_CONCURRENCY = 6;

// Parallel downloads: the number typed, or the default for an empty field or
// 0. The host holds whatever is saved to 1..16 when it installs.
export function concurrencyFromField(text: string): number {
  const value = Number(text);
  return text.trim() === "" || value === 0 ? DEFAULT_CONCURRENCY : value;
}

// Speed cap in MiB/s: the number typed, or no cap for an empty field.
export function speedFromField(text: string): number | null {
  return text.trim() === "" ? null : Number(text);
}

export function libraryFolder(settings: Pick<LauncherSettings, "library_dir" | "effective_library_dir">): string {
  return settings.library_dir || settings.effective_library_dir || "";
}

export function footerText(info: AppInfo | undefined): string {
  const text = "Quarvel Launcher " + (info?.version ?? "") + " · " + (info?.os ?? "") + " " + (info?.arch ?? "");
  return info?.pinned_key ? text + " · ключ платформы закреплён" : text;
}

export function isDeveloper(role: string | null | undefined): boolean {
  return role === "developer" || role === "admin";
}
