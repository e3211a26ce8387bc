// The shell's process interface; loaded only after an installed update.
import { shellCommands } from "../../bridge/bridge";

export const restart = () => shellCommands.restart();
