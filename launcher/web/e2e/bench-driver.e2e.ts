// The hostile-pages bench's page driver still opens the pages: one of its
// cases runs here through the bench's own server and driver, so that a
// change the driver does not follow (a settings record the page refuses, a
// sign-in form it cannot fill) fails this test and not only the bench.
// Nothing here is timed; the figures belong to bench/hostile-pages.sh.
import { CASES, benchSettings, startBenchServer, type BenchResult } from "../bench/hostile-cases.mjs";
import { isLauncherSettings } from "../src/bridge/host-records";
import { WEB_DIST, expect, test } from "./fixtures";

test("the bench's settings record passes the page's check of a settings answer", () => {
  expect(isLauncherSettings(benchSettings("http://127.0.0.1:1"))).toBe(true);
});

test("the bench driver signs in, opens a case's page and reports what it drew", async ({ browser, service }) => {
  const bench = await startBenchServer(service.url, WEB_DIST);
  const page = await browser.newPage();
  try {
    const store = CASES.find((c) => c.name === "store, the demo catalogue")!;
    const result = bench.use(store);
    await page.goto(`${bench.url}/#/news`);
    // A page that refused to start ends the wait at once, with its reason.
    const refused = page
      .getByText("Не удалось запустить лаунчер")
      .waitFor()
      .then(async (): Promise<BenchResult> => ({ error: "the page did not start: " + (await page.locator("body").innerText()) }));
    const found = await Promise.race([result, refused]);
    expect(found.error).toBeUndefined();
    expect(found.items).toBeGreaterThan(0);
  } finally {
    await page.close();
    await bench.close();
  }
});
