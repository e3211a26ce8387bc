// Addresses from the service that the system browser may open: only pages
// of the web (http and https). Anything else is left alone without a word.
import { openExternal } from "../bridge/bridge";

export function isWebAddress(address: string): boolean {
  try {
    const { protocol } = new URL(address);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

// Opens a web page in the system browser; other addresses and failures of
// the browser hand-off change nothing and report nothing.
export function openWebAddress(address: string): void {
  if (!isWebAddress(address)) return;
  void openExternal(address).catch(() => {});
}
