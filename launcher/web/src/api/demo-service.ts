// The demo service that the contract tests run against: its address (set
// by with-demo-service.sh) and its test-control routes.
import type { LoggedRequest } from "../../../../demo-service/src/request-log";
import { ApiClient } from "./client";

export const demoService: string | undefined = import.meta.env.QUARVEL_DEMO_SERVICE || undefined;

export async function control(method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(demoService + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(method + " " + path + ": " + response.status);
  return response.status === 204 ? undefined : response.json();
}

export const requestLog = () => control("GET", "/__test/requests") as Promise<LoggedRequest[]>;

// A client signed in as the demo account.
export async function signedIn(): Promise<{ api: ApiClient; token: string }> {
  let token = "";
  const api = new ApiClient({
    baseUrl: demoService!,
    client: "launcher",
    getToken: () => token,
    refresh: async () => undefined,
  });
  token = (await api.auth.login("demo", "quarvel-demo", "dev-contract")).access_token;
  return { api, token };
}
