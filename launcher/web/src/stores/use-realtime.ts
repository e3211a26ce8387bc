// The live channel of the signed-in shell: one real-time client for the
// page, started when the shell mounts and restarted only when the API client
// or the signed-in user's id changes. The route and the notifications setting
// are read as each message arrives, so changing them never restarts it.
import { useEffect } from "react";
import type { ApiClient } from "../api/client";
import { RealtimeClient } from "../api/realtime";
import { queryClient } from "../api/query-client";
import { toast } from "../ui/toasts";
import { useAuthStore } from "./auth";
import { useHostStore } from "./host";
import { handleRealtimeMessage, routePathOf } from "./realtime-handler";

// The one live client of the page, or none.
let live: { client: RealtimeClient; stop: () => void } | undefined;

// The live client, for tests and diagnostics.
export function liveRealtimeClient(): RealtimeClient | undefined {
  return live?.client;
}

function startChannel(api: ApiClient, userId: string): () => void {
  live?.stop();
  // The current access token, or the one shared refresh when there is none.
  const token = async () => api.opts.getToken() || (await api.refreshToken());
  const client = new RealtimeClient(api.baseUrl, token);
  const off = client.on((message) =>
    handleRealtimeMessage(message, {
      queryClient,
      userId,
      routePath: routePathOf(window.location.hash),
      // On while the settings are not loaded.
      notifications: useHostStore.getState().settings?.notifications !== false,
      toast,
    }),
  );
  const entry = {
    client,
    stop: () => {
      off();
      client.stop();
      if (live === entry) live = undefined;
    },
  };
  live = entry;
  client.start();
  return entry.stop;
}

export function useRealtime(): void {
  const api = useAuthStore((s) => s.api);
  const userId = useAuthStore((s) => s.user?.id);
  useEffect(() => (userId === undefined ? undefined : startChannel(api, userId)), [api, userId]);
}
