// The theme in a real browser: variables and classes as computed styles,
// the reduced-motion rule, and the font subsets a Russian page loads.
import { expect, test } from "./fixtures";

// Computed style properties of an element made from `html` inside the page.
async function styleOf(page: import("@playwright/test").Page, html: string, selector: string, properties: string[]) {
  return page.evaluate(
    ([html, selector, properties]) => {
      const holder = document.createElement("div");
      holder.innerHTML = html;
      document.querySelector(".qv-app")!.append(holder);
      const style = getComputedStyle(holder.querySelector(selector)!);
      const values = Object.fromEntries(properties.map((p) => [p, style.getPropertyValue(p).trim()]));
      holder.remove();
      return values;
    },
    [html, selector, properties] as const,
  );
}

test("variables and classes compute as the theme gives them", async ({ page }) => {
  await page.goto("/");
  await expect(page.locator(".qv-app")).toBeVisible();
  const root = await page.evaluate(() => {
    const style = getComputedStyle(document.documentElement);
    return ["--accent", "--radius-l", "--sidebar-w"].map((v) => style.getPropertyValue(v).trim());
  });
  expect(root).toEqual(["#ff6b35", "18px", "232px"]);
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe("dark");

  const body = await page.evaluate(() => {
    const style = getComputedStyle(document.body);
    return { font: style.fontFamily, size: style.fontSize, color: style.color, margin: style.margin };
  });
  expect(body).toEqual({ font: expect.stringMatching(/^"Inter Variable", Inter, "Segoe UI"/), size: "14px", color: "rgb(238, 241, 255)", margin: "0px" });

  expect(await styleOf(page, '<div class="card">c</div>', ".card", ["background-color", "border-radius", "padding-top"])).toEqual({
    "background-color": "rgba(20, 28, 54, 0.62)",
    "border-radius": "18px",
    "padding-top": "20px",
  });
  expect(await styleOf(page, '<button class="btn primary sm">x</button>', "button", ["height", "color", "border-radius", "font-size"])).toEqual({
    height: "30px",
    color: "rgb(26, 11, 3)",
    "border-radius": "8px",
    "font-size": "12.5px",
  });
  expect(await styleOf(page, '<button class="btn icon lg">x</button>', "button", ["height", "width", "padding-left"])).toEqual({
    height: "48px",
    width: "48px",
    "padding-left": "0px",
  });
  expect(await styleOf(page, '<button class="btn" disabled>x</button>', "button", ["opacity", "cursor"])).toEqual({
    opacity: "0.45",
    cursor: "not-allowed",
  });
  expect(await styleOf(page, '<span class="badge green">x</span>', "span", ["height", "color"])).toEqual({
    height: "22px",
    color: "rgb(46, 230, 160)",
  });
  // A 20 px avatar still gets a 9 px dot.
  expect(await styleOf(page, '<div class="avatar" style="width:20px;height:20px"><span class="dot online"></span></div>', ".dot", ["width", "background-color"])).toEqual({
    width: "9px",
    "background-color": "rgb(46, 230, 160)",
  });
  expect(await styleOf(page, '<div class="toasts"></div>', ".toasts", ["position", "z-index", "width"])).toEqual({
    position: "fixed",
    "z-index": "200",
    width: "340px",
  });
  expect(await page.evaluate(() => getComputedStyle(document.querySelector(".qv-starfield")!).pointerEvents)).toBe("none");
});

test("reduced motion cuts animations and transitions to 0.01 ms", async ({ page }) => {
  const durations = async () => ({
    spinner: (await styleOf(page, '<span class="spinner"></span>', ".spinner", ["animation-duration"]))["animation-duration"],
    modal: (await styleOf(page, '<div class="modal">m</div>', ".modal", ["animation-duration"]))["animation-duration"],
    button: (await styleOf(page, '<button class="btn">b</button>', ".btn", ["transition-duration"]))["transition-duration"],
  });
  await page.goto("/");
  await expect(page.locator(".qv-app")).toBeVisible();
  expect(await durations()).toEqual({ spinner: "0.8s", modal: "0.22s", button: "0.15s, 0.15s, 0.1s" });

  await page.emulateMedia({ reducedMotion: "reduce" });
  const reduced = await durations();
  for (const value of Object.values(reduced)) {
    for (const part of value.split(",")) expect(parseFloat(part) * 1000).toBeCloseTo(0.01, 5);
  }
});

test("a Russian page loads only the Cyrillic and Latin font files, from its own origin", async ({ page, baseURL }) => {
  const html = await (await page.request.get("/")).text();
  const sheet = html.match(/href="(\/assets\/index-[^"]+\.css)"/)![1];
  // The built style sheet on a page of plain Russian text.
  await page.route("**/font-probe.html", (route) =>
    route.fulfill({
      contentType: "text/html",
      body: `<!doctype html><html lang="ru"><head><meta charset="utf-8"><link rel="stylesheet" href="${sheet}"></head>` +
        `<body><h1>Привет, игрок!</h1><p>Загрузка библиотеки: 42%. Ещё немного — и всё готово.</p></body></html>`,
    }),
  );
  const fonts: string[] = [];
  page.on("request", (request) => {
    if (request.url().endsWith(".woff2")) fonts.push(request.url());
  });
  await page.goto("/font-probe.html");
  await page.evaluate(() => document.fonts.ready);
  await expect.poll(() => page.evaluate(() => document.fonts.check('16px "Inter Variable"', "Привет"))).toBe(true);

  const stems = fonts.map((url) => new URL(url).pathname.replace(/^\/assets\//, "").replace(/-[\w-]{8}\.woff2$/, "")).sort();
  expect(stems).toEqual(["inter-cyrillic-wght-normal", "inter-latin-wght-normal"]);
  for (const url of fonts) expect(url.startsWith(baseURL!)).toBe(true);
});
