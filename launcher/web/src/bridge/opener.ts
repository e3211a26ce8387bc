// The shell's open-URL binding, loaded on first use.
import { internals } from "./internals";

export function openUrl(url: string): Promise<unknown> {
  const shell = internals();
  if (!shell) return Promise.reject(new Error("no shell"));
  return shell.invoke("opener.open_url", { url });
}
