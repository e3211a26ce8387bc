// The update banner against the host's stand-in (the real updater runs in
// the real-program test).
import { host, pending, type Pending } from "../../test/scripted-host";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { shownToasts } from "../../test/toast-recorder";
import type { UpdateInfo } from "../../bridge/host-records";
import { UpdateBanner } from "./update-banner";
import { UPDATE_FAILED, useLauncherUpdate } from "./use-launcher-update";

vi.mock("../../ui/toasts", async (real) => (await import("../../test/toast-recorder")).recording(await real()));

type Hook = typeof useLauncherUpdate;

const offer = { version: "2.0.0-beta.1", current_version: "1.0.0", date: "", body: "" };

// One banner per name, each with its own check.
function mountBanners(names: string[], hook: Hook = useLauncherUpdate) {
  function Harness({ name }: { name: string }) {
    const update = hook();
    return <section aria-label={name}>{update ? <UpdateBanner offer={update} /> : <p>нет баннера</p>}</section>;
  }
  render(
    <QueryClientProvider client={new QueryClient()}>
      {names.map((name) => (
        <Harness key={name} name={name} />
      ))}
    </QueryClientProvider>,
  );
}

const commands = () => host.calls.map((call) => call.command);
const downloads = () => host.called("updater.download_and_install");
const banner = (name: string) => within(screen.getByRole("region", { name }));

beforeAll(async () => {
  // The hook loads these on its first check and install: loaded here, so
  // that no test spends its time on them.
  await import("./updater");
  await import("./process");
});

beforeEach(() => {
  host.reset();
  shownToasts.length = 0;
});

// Also unmounts what a failed test left, before the next one starts.
afterEach(cleanup);

describe("launcher update", () => {
  it.each<[string, (check: Pending<UpdateInfo | null>) => void]>([
    ["no update", (check) => check.resolve(null)],
    ["an unreachable endpoint", (check) => check.reject("error sending request")],
  ])("shows nothing for %s", async (_name, answer) => {
    // A second banner, asked after the first and answered with an update
    // once the first answer is out, is the sentinel: when it shows, the
    // first answer has been handled.
    const [first, second] = [pending<UpdateInfo | null>(), pending<UpdateInfo | null>()];
    host.on("updater.check", () => first.promise, () => second.promise);
    mountBanners(["под проверкой", "контрольный"]);
    await waitFor(() => expect(host.called("updater.check")).toHaveLength(2));
    answer(first);
    await new Promise((resolve) => setTimeout(resolve, 0));
    second.resolve(offer);
    await banner("контрольный").findByRole("button", { name: "Обновить и перезапустить" });
    expect(banner("под проверкой").getByText("нет баннера")).toBeTruthy();
    expect(shownToasts).toEqual([]);
  });

  it("runs one download at a time while busy, reports a failed one and lets it be tried again, restarts after it", async () => {
    let finish!: (ok: boolean) => void;
    host.on("updater.check", () => offer);
    host.on(
      "updater.download_and_install",
      () =>
        new Promise((resolve, reject) =>
          (finish = (ok) => (ok ? resolve(null) : reject("signature verification failed: the key does not match"))),
        ),
    );
    host.on("process.restart", () => null);
    mountBanners(["баннер"]);
    const user = userEvent.setup();
    const button = await screen.findByRole<HTMLButtonElement>("button", { name: "Обновить и перезапустить" });
    expect(document.querySelector(".update-banner b")?.textContent).toBe("2.0.0-beta.1");

    await user.click(button);
    await waitFor(() => expect(button.disabled).toBe(true));
    expect(button.querySelector(".spinner")).not.toBeNull();
    await user.click(button);
    await user.click(button);
    await waitFor(() => expect(downloads()).toHaveLength(1));

    finish(false);
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(button.querySelector(".spinner")).toBeNull();
    expect(shownToasts).toEqual([
      {
        kind: "error",
        title: UPDATE_FAILED,
        body:
          "Обновление не прошло проверку подписи, и лаунчер не стал его устанавливать. Скачайте новую версию с сайта Quarvel." +
          " Подробности: signature verification failed: the key does not match",
      },
    ]);
    // The download that this press starts is the sentinel for the presses
    // while busy and for a restart after the failure: both would have come
    // before it.
    await user.click(button);
    await waitFor(() => expect(downloads()).toHaveLength(2));
    expect(commands()).not.toContain("process.restart");

    finish(true);
    await waitFor(() => expect(commands()).toContain("process.restart"));
    expect(downloads()).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Обновить и перезапустить" })).toBeTruthy();
    expect(shownToasts).toHaveLength(1);
  });
});

describe("in a plain browser", () => {
  // The bridge decides at load whether it runs inside the launcher: the
  // hook is loaded afresh here, with no host's internals in the page.
  let plain: { hook: Hook; bridge: typeof import("../../bridge/bridge") };
  beforeAll(async () => {
    const internals = window.__QUARVEL_INTERNALS__;
    delete window.__QUARVEL_INTERNALS__;
    vi.resetModules();
    try {
      plain = { hook: (await import("./use-launcher-update")).useLauncherUpdate, bridge: await import("../../bridge/bridge") };
      await import("./updater");
    } finally {
      window.__QUARVEL_INTERNALS__ = internals;
    }
  });

  it("asks nothing", async () => {
    const check = vi.spyOn(plain.bridge.shellCommands, "checkUpdate");
    onTestFinished(() => check.mockRestore());
    mountBanners(["баннер"], plain.hook);
    // A check would start by loading the updater.
    await vi.dynamicImportSettled();
    expect(check).not.toHaveBeenCalled();
    expect(screen.getByText("нет баннера")).toBeTruthy();
  });
});
