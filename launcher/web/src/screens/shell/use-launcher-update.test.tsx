// The update banner against a stand-in of the shell's injected internals
// (the real updater runs in the real-program test).
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, configure, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";

// Each case loads the modules afresh, which takes seconds on a busy machine.
vi.setConfig({ testTimeout: 60_000 });
configure({ asyncUtilTimeout: 20_000 });

type Answers = Record<string, (args: unknown) => Promise<unknown>>;

// The bridge decides at load whether it runs inside the launcher, so every
// case loads the hook afresh.
async function mountBanner(answers: Answers | null) {
  vi.resetModules();
  const invoke = vi.fn((command: string, args: unknown) => answers?.[command]?.(args) ?? Promise.resolve(null));
  if (answers) window.__QUARVEL_INTERNALS__ = { invoke, listen: vi.fn(), unlisten: vi.fn() };
  const { useLauncherUpdate } = await import("./use-launcher-update");
  const { UpdateBanner } = await import("./update-banner");
  const { Toasts } = await import("../../ui/toasts");
  const { QueryClient, QueryClientProvider } = await import("@tanstack/react-query");
  function Harness() {
    const offer = useLauncherUpdate();
    return (
      <>
        {offer ? <UpdateBanner offer={offer} /> : <p>нет баннера</p>}
        <Toasts />
      </>
    );
  }
  render(
    <QueryClientProvider client={new QueryClient()}>
      <Harness />
    </QueryClientProvider>,
  );
  return invoke;
}

const commands = (invoke: ReturnType<typeof vi.fn>) => invoke.mock.calls.map((call) => call[0]);

afterEach(() => {
  cleanup();
  delete window.__QUARVEL_INTERNALS__;
});

describe("launcher update", () => {
  it("asks nothing in a plain browser", async () => {
    await mountBanner(null);
    expect(screen.getByText("нет баннера")).toBeTruthy();
  });

  it.each<[string, () => Promise<unknown>]>([
    ["no update", () => Promise.resolve(null)],
    ["an unreachable endpoint", () => Promise.reject("error sending request")],
  ])("shows nothing for %s", async (_name, check) => {
    const invoke = await mountBanner({ "updater.check": check });
    await waitFor(() => expect(commands(invoke)).toContain("updater.check"));
    expect(screen.getByText("нет баннера")).toBeTruthy();
  });

  it("runs one download at a time while busy, reports a failed one and lets it be tried again, restarts after it", async () => {
    let finish!: (ok: boolean) => void;
    const invoke = await mountBanner({
      "updater.check": () => Promise.resolve({ version: "2.0.0-beta.1", current_version: "1.0.0", date: "", body: "" }),
      "updater.download_and_install": () =>
        new Promise((resolve, reject) =>
          (finish = (ok) => (ok ? resolve(null) : reject("signature verification failed: the key does not match"))),
        ),
    });
    const user = userEvent.setup();
    const button = await screen.findByRole<HTMLButtonElement>("button", { name: "Обновить и перезапустить" });
    expect(document.querySelector(".update-banner b")?.textContent).toBe("2.0.0-beta.1");
    const downloads = () => commands(invoke).filter((c) => c === "updater.download_and_install");

    await user.click(button);
    await waitFor(() => expect(button.disabled).toBe(true));
    expect(button.querySelector(".spinner")).not.toBeNull();
    await user.click(button);
    await waitFor(() => expect(downloads()).toHaveLength(1));

    finish(false);
    const failure = await screen.findByText("Не удалось обновить лаунчер");
    const shown = failure.closest(".toast") as HTMLElement;
    expect(shown.classList).toContain("error");
    expect(within(shown).getByText("signature verification failed: the key does not match")).toBeTruthy();
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(button.querySelector(".spinner")).toBeNull();

    await user.click(button);
    await waitFor(() => expect(downloads()).toHaveLength(2));
    expect(commands(invoke)).not.toContain("process.restart");
    finish(true);
    await waitFor(() => expect(commands(invoke)).toContain("process.restart"));
    expect(screen.getByRole("button", { name: "Обновить и перезапустить" })).toBeTruthy();
    expect(document.querySelectorAll(".toast.error")).toHaveLength(1);
  });
});
