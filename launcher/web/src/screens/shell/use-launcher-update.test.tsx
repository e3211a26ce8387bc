// The update banner against the host's stand-in (the real updater runs in
// the real-program test).
import { host, pending, type Pending } from "../../test/scripted-host";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { UpdateBanner } from "./update-banner";
import { useLauncherUpdate } from "./use-launcher-update";

type Hook = typeof useLauncherUpdate;

const offer = { version: "2.0.0-beta.1", current_version: "1.0.0", date: "", body: "" };

// One banner per name, each with its own check.
function mountBanners(names: string[], hook: Hook = useLauncherUpdate) {
  function Harness({ name }: { name: string }) {
    const update = hook();
    return <section aria-label={name}>{update ? <UpdateBanner offer={update} /> : <p>нет баннера</p>}</section>;
  }
  render(
    <>
      {names.map((name) => (
        <Harness key={name} name={name} />
      ))}
    </>,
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

beforeEach(() => host.reset());

// Also unmounts what a failed test left, before the next one starts.
afterEach(cleanup);

describe("launcher update", () => {
  it.each<[string, (check: Pending) => void]>([
    ["no update", (check) => check.resolve(null)],
    ["an unreachable endpoint", (check) => check.reject("error sending request")],
  ])("shows nothing for %s", async (_name, answer) => {
    // A second banner, asked after the first and answered with an update
    // once the first answer is out, is the sentinel: when it shows, the
    // first answer has been handled.
    const [first, second] = [pending(), pending()];
    host.on("updater.check", () => first.promise, () => second.promise);
    mountBanners(["под проверкой", "контрольный"]);
    await waitFor(() => expect(host.called("updater.check")).toHaveLength(2));
    answer(first);
    await new Promise((resolve) => setTimeout(resolve, 0));
    second.resolve(offer);
    await banner("контрольный").findByRole("button", { name: "Обновить и перезапустить" });
    expect(banner("под проверкой").getByText("нет баннера")).toBeTruthy();
  });

  it("runs one download at a time, restarts after it, and lets a failed one be tried again", async () => {
    let finish!: (ok: boolean) => void;
    host.on("updater.check", () => offer);
    host.on("updater.download_and_install", () => new Promise((resolve, reject) => (finish = (ok) => (ok ? resolve(null) : reject("bad signature")))));
    host.on("process.restart", () => null);
    mountBanners(["баннер"]);
    const user = userEvent.setup();
    const button = await screen.findByRole("button", { name: "Обновить и перезапустить" });
    expect(screen.getByText("2.0.0-beta.1").tagName).toBe("B");

    await user.click(button);
    await user.click(button);
    await user.click(button);
    await waitFor(() => expect(downloads()).toHaveLength(1));

    finish(false);
    // Pressed until the failure has been handled; the download that press
    // starts is the sentinel for the presses above and for a restart after
    // the failure, which would both have come before it.
    await waitFor(async () => {
      await user.click(button);
      expect(downloads()).toHaveLength(2);
    });
    expect(commands()).not.toContain("process.restart");
    finish(true);
    await waitFor(() => expect(commands()).toContain("process.restart"));
    expect(downloads()).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Обновить и перезапустить" })).toBeTruthy();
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
