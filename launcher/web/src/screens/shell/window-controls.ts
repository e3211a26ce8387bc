// The shell's window interface for the title bar's buttons; loaded on the
// first press, so the start-up script holds none of it.
import { shellCommands } from "../../bridge/bridge";

export const minimize = () => shellCommands.minimize();
export const toggleMaximize = () => shellCommands.toggleMaximize();
export const close = () => shellCommands.close();
