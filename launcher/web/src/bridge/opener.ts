// The shell's open-URL binding, loaded on first use.
import { checkedReply } from "./host-commands";
import { internals } from "./internals";

export async function openUrl(url: string): Promise<void> {
  const shell = internals();
  if (!shell) throw new Error("no shell");
  checkedReply("opener.open_url", await shell.invoke("opener.open_url", { url }));
}
