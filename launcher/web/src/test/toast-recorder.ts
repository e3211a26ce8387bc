// Records every toast while passing it on to the real queue. Use with
//   vi.mock("../ui/toasts", async (real) => (await import("../test/toast-recorder")).recording(await real()));
// and read `shownToasts`.
import type * as Toasts from "../ui/toasts";

export interface Shown {
  kind: Toasts.ToastKind;
  title: string;
  body?: string;
}

export const shownToasts: Shown[] = [];

export function recording(real: typeof Toasts): typeof Toasts {
  const toast = (title: string, body?: string, kind: Toasts.ToastKind = "info", duration?: number) => {
    shownToasts.push({ kind, title, body });
    real.toast(title, body, kind, duration);
  };
  toast.success = (title: string, body?: string) => {
    shownToasts.push({ kind: "success", title, body });
    real.toast.success(title, body);
  };
  toast.error = (title: string, body?: string) => {
    shownToasts.push({ kind: "error", title, body });
    real.toast.error(title, body);
  };
  return { ...real, toast };
}
