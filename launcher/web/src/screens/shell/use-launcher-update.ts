import { useMutation } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { inApp } from "../../bridge/bridge";
import { toastBody, updateFailure } from "../../format/failure-text";
import { errorText, toast } from "../../ui/toasts";

// The title of the toast that reports a failed update.
export const UPDATE_FAILED = "Не удалось обновить лаунчер";

export interface LauncherUpdateOffer {
  version: string;
  install: () => void;
  // A download, check and installation is under way.
  installing: boolean;
}

// Asks the shell once per mount whether a newer launcher exists. A failing
// check leaves the offer empty and is not reported; a failing installation
// is, and the offer stays for another try. Only one download runs at a
// time: presses while one runs do nothing.
export function useLauncherUpdate(): LauncherUpdateOffer | null {
  const [update, setUpdate] = useState<{ version: string } | null>(null);
  const busy = useRef(false);
  const installation = useMutation({
    mutationFn: () => import("./updater").then((updater) => updater.installAndRestart()),
    onError: (failure) => toast.error(UPDATE_FAILED, toastBody(updateFailure(errorText(failure)))),
    onSettled: () => {
      busy.current = false;
    },
  });

  useEffect(() => {
    if (!inApp) return;
    let live = true;
    void import("./updater")
      .then((updater) => updater.check())
      .then((found) => {
        if (live && found !== null) setUpdate({ version: found.version });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  if (update === null) return null;
  const install = () => {
    if (busy.current) return;
    busy.current = true;
    installation.mutate();
  };
  return { version: update.version, install, installing: installation.isPending };
}
