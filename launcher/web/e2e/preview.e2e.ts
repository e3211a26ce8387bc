// The built page in the browser preview (no host) and with the host's stand-in.
import { expect, test } from "./fixtures";

test("the built page in the browser preview asks the demo service it is pointed at", async ({ page, service }) => {
  await page.goto("/");
  await expect(page.getByRole("button", { name: "Google" })).toBeVisible();
  const requests = await service.requests();
  expect(requests.map((r) => `${r.method} ${r.path}`)).toContain("GET /v1/auth/providers");
});

test("with the host's stand-in the page takes itself to be in the launcher and asks the host", async ({
  page,
  host,
}) => {
  await page.goto("/");
  // Window buttons exist only inside the launcher.
  await expect(page.getByRole("button", { name: "Свернуть" })).toBeVisible();
  const calls = await host.calls();
  expect(calls.map((c) => c.command)).toContain("device_id");
  // The service address comes from the host's settings, not the preview's.
  expect(calls.map((c) => c.command)).toContain("get_settings");
});

test("the stand-in delivers events to listeners, holds calls until settled and keeps its record across loads", async ({
  page,
  host,
}) => {
  await host.answer("install_game", "hold");
  await page.goto("/");
  await page.evaluate(() => {
    const internals = window.__QUARVEL_INTERNALS__!;
    const seen: unknown[] = [];
    Object.assign(window, { seen });
    void internals.listen("install-progress", (payload) => seen.push(payload));
    void internals.invoke("install_game", { manifest: { game: "starfall" }, publicKey: null, verify: false }).then(
      (value) => seen.push({ answered: value }),
      (error) => seen.push({ failed: error }),
    );
  });

  const progress = { slug: "starfall", progress: { phase: "downloading", downloaded_bytes: 10 } };
  expect(await host.emit("install-progress", progress)).toBe(1);
  await host.settle("install_game", { reject: { kind: "cancelled" } });
  await expect.poll(() => page.evaluate(() => (window as unknown as { seen: unknown[] }).seen)).toEqual([
    progress,
    { failed: { kind: "cancelled" } },
  ]);

  await page.reload();
  const installs = await host.calls("install_game");
  expect(installs).toEqual([
    { command: "install_game", args: { manifest: { game: "starfall" }, publicKey: null, verify: false } },
  ]);
});
