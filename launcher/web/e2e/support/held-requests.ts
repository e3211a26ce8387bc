// Holds the page's requests of one route in the browser until the test lets
// them go: a state that lasts while an answer is on its way lasts as long
// as the test needs, however busy the machine is.
import type { Page, Route } from "@playwright/test";

export interface HeldRequests {
  /** How many requests are held so far. */
  count(): number;
  /** Sends the held requests on, and every later one at once. */
  release(): Promise<void>;
}

/** Holds every `method` request of the page to `path` at `base` (query aside). */
export async function holdRequests(page: Page, base: string, method: string, path: string): Promise<HeldRequests> {
  const target = new URL(path, base);
  const matches = (url: URL) => url.origin === target.origin && url.pathname === target.pathname;
  const held: Route[] = [];
  let releasing = false;
  const hold = async (route: Route) => {
    if (releasing || route.request().method() !== method) return route.fallback();
    held.push(route);
  };
  await page.route(matches, hold);
  return {
    count: () => held.length,
    release: async () => {
      releasing = true;
      await Promise.all(held.splice(0).map((route) => route.continue()));
      await page.unroute(matches, hold);
    },
  };
}
