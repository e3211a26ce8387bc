import { useEffect } from "react";
import { listenEvent } from "../bridge/bridge";
import { errorText, toast } from "../ui/toasts";
import { useAuthStore } from "./auth";
import { takeSignInLink } from "./sign-in-link";

const FAILED = "Вход не выполнен";

// Handles one "deep-link" event; see sign-in-link.ts for which links count.
export async function handleSignInLink(link: unknown) {
  const store = useAuthStore.getState();
  const action = takeSignInLink(String(link), store.status === "authenticated");
  switch (action.kind) {
    case "ignore":
      return;
    case "invalid":
      toast.error(FAILED, errorText(action.failure));
      return;
    case "error":
      toast.error(FAILED, action.text);
      return;
    case "exchange":
      try {
        await store.exchangeOAuth(action.code);
      } catch (failure) {
        toast.error(FAILED, errorText(failure));
      }
  }
}

// Completes a provider sign-in from the link the system browser hands back.
// Mounted once by the root component, in every state.
export function useDeepLinkLogin() {
  useEffect(() => {
    let stop: (() => void) | undefined;
    let live = true;
    listenEvent("deep-link", (payload) => void handleSignInLink(payload))
      .then((unsubscribe) => {
        if (live) stop = unsubscribe;
        else unsubscribe();
      })
      .catch(() => {});
    return () => {
      live = false;
      stop?.();
    };
  }, []);
}
