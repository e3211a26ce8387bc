// The shell's updater and process interfaces; loaded only when a check runs.
import { shellCommands } from "../../bridge/bridge";

export const check = () => shellCommands.checkUpdate();

// Downloads, verifies and installs the update the shell holds, then restarts.
export async function installAndRestart() {
  await shellCommands.downloadAndInstall();
  const process = await import("./process");
  await process.restart();
}
