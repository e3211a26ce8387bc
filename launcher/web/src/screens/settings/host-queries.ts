// What the settings page asks the host and the shell, as cached queries.
import { queryOptions } from "@tanstack/react-query";
import { bridge, inApp, shellCommands } from "../../bridge/bridge";

export const hostQueries = {
  appInfo: () => queryOptions({ queryKey: ["app-info"], queryFn: () => bridge.appInfo() }),
  // Read afresh each time the page opens and after each flip; outside the
  // launcher there is nothing to ask.
  autostart: () =>
    queryOptions({
      queryKey: ["autostart"],
      queryFn: () => shellCommands.autostartEnabled(),
      enabled: inApp,
      staleTime: 0,
      gcTime: 0,
      retry: false,
    }),
};
