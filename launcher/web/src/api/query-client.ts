// The one query cache of the front end: every read of the service and the
// host goes through it, and a sign-out clears it.
import { QueryClient } from "@tanstack/react-query";

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { staleTime: 30_000, retry: 1, refetchOnWindowFocus: false },
    // A write goes out at once, whatever the browser thinks of the network:
    // a failure is reported, never held until the browser says it is online.
    mutations: { networkMode: "always" },
  },
});
