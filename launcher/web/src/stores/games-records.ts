// What the host reports about the games on this computer.

export type { InstalledGame } from "../bridge/host-records";

export type InstallPhase = "checking" | "downloading" | "finalizing" | "done";

export interface InstallProgress {
  phase: InstallPhase;
  checked_files: number;
  total_files: number;
  downloaded_bytes: number;
  download_total_bytes: number;
  bytes_per_sec: number;
}

export interface InstallProgressEvent {
  slug: string;
  progress: InstallProgress;
}

export interface GameStateEvent {
  slug: string;
  running: boolean;
  exit_code: number | null;
  play_seconds: number;
}

// The operation under way for one game.
export type Busy = "install" | "verify" | "launch";
