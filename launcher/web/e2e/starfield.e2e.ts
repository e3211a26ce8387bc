// The star field in a real browser: canvas resolution, pausing while the
// page is hidden, the frame rate and the background without compositing,
// stillness with reduced motion, and the setting.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { signIn } from "./support/accounts";

// The page's timers and animation frames run on a clock that stands still
// until the test moves it on: what the field draws in a stretch of time
// does not depend on how busy the machine is.
async function stopClock(page: Page) {
  const start = new Date("2026-03-01T12:00:00Z");
  await page.clock.install({ time: start });
  // The clock runs from `start` until paused, and cannot be paused at a time
  // it has passed: an hour on, further than a test runs.
  await page.clock.pauseAt(new Date(start.getTime() + 3_600_000));
}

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

// Makes the page's engine look like WebKit painting without compositing,
// which answers this media feature with false.
const withoutCompositing = (page: Page) =>
  page.addInitScript(() => {
    const match = window.matchMedia.bind(window);
    window.matchMedia = (query) =>
      query === "(-webkit-transform-3d)" ? ({ ...match(query), matches: false } as MediaQueryList) : match(query);
  });

// The share of pixels that differ by more than `tolerance` in a colour
// channel between two screenshots of the same size.
const differingShare = (page: Page, a: Buffer, b: Buffer, tolerance: number) =>
  page.evaluate(
    async ([a, b, tolerance]) => {
      const decode = async (base64: string) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const canvas = new OffscreenCanvas(image.width, image.height);
        const ctx = canvas.getContext("2d")!;
        ctx.drawImage(image, 0, 0);
        return ctx.getImageData(0, 0, image.width, image.height).data;
      };
      const [x, y] = await Promise.all([decode(a), decode(b)]);
      let differing = 0;
      for (let i = 0; i < x.length; i += 4) {
        if ([0, 1, 2].some((c) => Math.abs(x[i + c] - y[i + c]) > tolerance)) differing += 1;
      }
      return differing / (x.length / 4);
    },
    [a.toString("base64"), b.toString("base64"), tolerance] as const,
  );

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
  await stopClock(page);
  await instrument(page);
  await page.goto("/");
  await expect(page.locator("canvas.qv-starfield")).toBeVisible();
  await page.clock.runFor(500);
  expect(await frames(page)).toBeGreaterThan(5);
  await setHidden(page, true);
  const paused = await frames(page);
  await page.clock.runFor(500);
  expect(await frames(page)).toBe(paused);
  await setHidden(page, false);
  await page.clock.runFor(500);
  expect(await frames(page)).toBeGreaterThan(paused + 5);
});

test("an engine that paints without compositing gets two frames a second, and the stars still drift", async ({ page }) => {
  await stopClock(page);
  await instrument(page);
  await withoutCompositing(page);
  await page.goto("/");
  await expect(page.locator("canvas.qv-starfield")).toBeVisible();
  await page.clock.runFor(100);
  expect(await frames(page)).toBeGreaterThan(0);
  const start = await frames(page);
  const before = await snapshot(page);
  await page.clock.runFor(3000);
  const drawn = (await frames(page)) - start;
  expect(drawn).toBeGreaterThanOrEqual(5);
  expect(drawn).toBeLessThanOrEqual(6);
  expect(await snapshot(page)).not.toBe(before);
});

test("without compositing the canvas carries the page's background: the same look, back on the body when the field is off", async ({
  page,
}) => {
  await withoutCompositing(page);
  const setField = (on: boolean) =>
    page.evaluate((on) => {
      const settings = JSON.parse(localStorage.getItem("qv-settings")!);
      localStorage.setItem("qv-settings", JSON.stringify({ ...settings, starfield: on }));
    }, on);
  const bodyBackground = () => page.evaluate(() => getComputedStyle(document.body).backgroundImage);
  const signInScreen = async () => {
    await expect(page.getByRole("heading", { name: "Вход в аккаунт" })).toBeVisible();
    return page.screenshot();
  };

  await page.goto("/");
  await setField(false);
  await page.reload();
  const gradients = await signInScreen();
  expect(await bodyBackground()).toContain("radial-gradient");

  await setField(true);
  await page.reload();
  const field = page.locator("canvas.qv-starfield");
  // Opaque, over a plain body.
  await expect.poll(bodyBackground).toBe("none");
  expect(await field.evaluate((c: HTMLCanvasElement) => c.getContext("2d")!.getContextAttributes().alpha)).toBe(false);
  // The stars are the few pixels that differ.
  expect(await differingShare(page, await signInScreen(), gradients, 3)).toBeLessThan(0.01);

  await signIn(page, "/#/settings");
  await page.getByText("Звёздное небо").click();
  await expect(field).toHaveCount(0);
  expect(await bodyBackground()).toContain("radial-gradient");
});

test("the stars drift, but stand still with reduced motion", async ({ page }) => {
  await stopClock(page);
  await page.goto("/");
  await expect(page.locator("canvas.qv-starfield")).toBeVisible();
  const before = await snapshot(page);
  await page.clock.runFor(500);
  expect(await snapshot(page)).not.toBe(before);

  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.reload();
  await expect(page.locator("canvas.qv-starfield")).toBeVisible();
  const still = await snapshot(page);
  await page.clock.runFor(500);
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
