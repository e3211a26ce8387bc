import { describe, expect, it } from "vitest";
import { playerAddress } from "./player-address";

describe("playerAddress", () => {
  it.each([
    ["an ordinary channel", "anna_plays", "127.0.0.1", "https://player.twitch.tv/?channel=anna_plays&parent=127.0.0.1&autoplay=true"],
    ["a page without a host name", "anna_plays", "", "https://player.twitch.tv/?channel=anna_plays&parent=localhost&autoplay=true"],
    [
      "a name that tries to add parameters",
      "evil&parent=attacker.example#x",
      "localhost",
      "https://player.twitch.tv/?channel=evil%26parent%3Dattacker.example%23x&parent=localhost&autoplay=true",
    ],
    ["a name with a space and a slash", "a b/c", "localhost", "https://player.twitch.tv/?channel=a%20b%2Fc&parent=localhost&autoplay=true"],
  ])("%s", (_case, channel, host, address) => {
    expect(playerAddress(channel, host)).toBe(address);
    expect(new URL(address).searchParams.getAll("parent")).toHaveLength(1);
  });
});
