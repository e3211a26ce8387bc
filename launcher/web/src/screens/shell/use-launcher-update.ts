import { useEffect, useRef, useState } from "react";
import { inApp } from "../../bridge/bridge";

export interface LauncherUpdateOffer {
  version: string;
  install: () => void;
}

// Asks the shell once per mount whether a newer launcher exists. Every
// failure leaves the offer empty and is not reported. Only one download runs
// at a time: presses while one runs do nothing.
export function useLauncherUpdate(): LauncherUpdateOffer | null {
  const [offer, setOffer] = useState<LauncherUpdateOffer | null>(null);
  const installing = useRef(false);

  useEffect(() => {
    if (!inApp) return;
    let live = true;
    void import("./updater")
      .then((updater) => updater.check())
      .then((update) => {
        if (!live || update === null) return;
        const install = () => {
          if (installing.current) return;
          installing.current = true;
          void import("./updater")
            .then((updater) => updater.installAndRestart())
            .catch(() => {})
            .finally(() => {
              installing.current = false;
            });
        };
        setOffer({ version: update.version, install });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  return offer;
}
