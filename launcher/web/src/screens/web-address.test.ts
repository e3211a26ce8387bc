import { afterEach, describe, expect, it, vi } from "vitest";
import { isWebAddress, openWebAddress } from "./web-address";

afterEach(() => vi.restoreAllMocks());

describe("outside addresses", () => {
  it.each([
    ["https://quarvel.test/events/1?x=2", true],
    ["http://quarvel.test", true],
    ["HTTPS://QUARVEL.TEST/", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["ftp://quarvel.test/", false],
    ["mailto:help@quarvel.test", false],
    ["/events/1", false],
    ["", false],
  ])("%s is a web address: %s", (address, web) => {
    expect(isWebAddress(address)).toBe(web);
    // Outside the launcher a web address opens in a new tab of the browser.
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    openWebAddress(address);
    expect(open).toHaveBeenCalledTimes(web ? 1 : 0);
  });
});
