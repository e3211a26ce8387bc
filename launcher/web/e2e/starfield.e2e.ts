// The star field in a real browser: canvas resolution, pausing while the
// page is hidden, the frame rate without compositing, stillness with reduced
// motion, and the setting.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

// Counts animation-frame requests, and lets the test hide and show the page.
async function instrument(page: Page) {
  await page.addInitScript(() => {
    const request = window.requestAnimationFrame.bind(window);
    const state = { frames: 0, hidden: false };
    Object.assign(window, { starfieldProbe: state });
    window.requestAnimationFrame = (callback) => {
      state.frames += 1;
      return request(callback);
    };
    Object.defineProperty(document, "visibilityState", { get: () => (state.hidden ? "hidden" : "visible") });
    Object.defineProperty(document, "hidden", { get: () => state.hidden });
  });
}

const frames = (page: Page) => page.evaluate(() => (window as unknown as { starfieldProbe: { frames: number } }).starfieldProbe.frames);
const setHidden = (page: Page, hidden: boolean) =>
  page.evaluate((hidden) => {
    (window as unknown as { starfieldProbe: { hidden: boolean } }).starfieldProbe.hidden = hidden;
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);
const snapshot = (page: Page) => page.evaluate(() => document.querySelector<HTMLCanvasElement>(".qv-starfield")!.toDataURL());

test.describe("on a display of device pixel ratio 3", () => {
  test.use({ deviceScaleFactor: 3, viewport: { width: 1040, height: 660 } });

  test("the canvas is twice, not three times, the window's size", async ({ page }) => {
    await page.goto("/");
    const canvas = page.locator("canvas.qv-starfield");
    await expect(canvas).toHaveAttribute("aria-hidden", "true");
    expect(await canvas.evaluate((c: HTMLCanvasElement) => [c.width, c.height, c.style.width, c.style.height])).toEqual([
      2080,
      1320,
      "1040px",
      "660px",
    ]);
    await page.setViewportSize({ width: 800, height: 500 });
    await expect.poll(() => canvas.evaluate((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([1600, 1000]);
  });
});

test("a hidden page draws nothing and resumes when shown", async ({ page }) => {
  await instrument(page);
  await page.goto("/");
  await expect.poll(() => frames(page)).toBeGreaterThan(5);
  await setHidden(page, true);
  const paused = await frames(page);
  await page.waitForTimeout(400);
  expect(await frames(page)).toBe(paused);
  await setHidden(page, false);
  await expect.poll(() => frames(page)).toBeGreaterThan(paused + 5);
});

test("an engine that paints without compositing gets a few frames a second, and the stars still drift", async ({ page }) => {
  await instrument(page);
  // WebKit without compositing answers this media feature with false.
  await page.addInitScript(() => {
    const match = window.matchMedia.bind(window);
    window.matchMedia = (query) =>
      query === "(-webkit-transform-3d)" ? ({ ...match(query), matches: false } as MediaQueryList) : match(query);
  });
  await page.goto("/");
  await expect(page.locator("canvas.qv-starfield")).toBeVisible();
  await expect.poll(() => frames(page)).toBeGreaterThan(0);
  const start = await frames(page);
  const before = await snapshot(page);
  await page.waitForTimeout(1000);
  const drawn = (await frames(page)) - start;
  expect(drawn).toBeGreaterThanOrEqual(3);
  expect(drawn).toBeLessThanOrEqual(7);
  expect(await snapshot(page)).not.toBe(before);
});

test("the stars drift, but stand still with reduced motion", async ({ page }) => {
  await page.goto("/");
  await expect(page.locator("canvas.qv-starfield")).toBeVisible();
  const before = await snapshot(page);
  await page.waitForTimeout(500);
  expect(await snapshot(page)).not.toBe(before);

  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.reload();
  await expect(page.locator("canvas.qv-starfield")).toBeVisible();
  await page.waitForTimeout(100);
  const still = await snapshot(page);
  await page.waitForTimeout(500);
  expect(await snapshot(page)).toBe(still);
});

test("the setting turns the field off", async ({ page }) => {
  await page.goto("/");
  await expect(page.locator("canvas.qv-starfield")).toHaveCount(1);
  await page.evaluate(() => {
    const settings = JSON.parse(localStorage.getItem("qv-settings")!);
    localStorage.setItem("qv-settings", JSON.stringify({ ...settings, starfield: false }));
  });
  await page.reload();
  await expect(page.getByRole("heading", { name: "Quarvel" })).toBeVisible();
  await expect(page.locator("canvas.qv-starfield")).toHaveCount(0);
});
