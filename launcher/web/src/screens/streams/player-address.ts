// The address of Twitch's embeddable player for one channel. The player
// plays only inside pages of the host name given as "parent".

const PLAYER_ROOT = "https://player.twitch.tv/";

// The host name under which the launcher's window serves the front end
// (its origin is <scheme>://localhost), for pages whose address has none.
export const SHELL_HOST = "localhost";

export function parentHost(pageHost: string): string {
  return pageHost === "" ? SHELL_HOST : pageHost;
}

// Both values are percent-encoded, so a channel name cannot add parameters
// of its own; ordinary names and host names come out unchanged.
export function playerAddress(channel: string, pageHost: string): string {
  return (
    PLAYER_ROOT +
    "?channel=" +
    encodeURIComponent(channel) +
    "&parent=" +
    encodeURIComponent(parentHost(pageHost)) +
    "&autoplay=true"
  );
}
