// @vitest-environment node
// The catalogue's requests as the demo service receives them. Ids are made
// up, so many calls fail with the service's own error: what counts here is
// that the route exists and the request arrives as written.
import { beforeAll, describe, expect, it } from "vitest";
import { ApiError } from "./client";
import { catalogueCases } from "./catalogue-cases";
import { control, demoService, requestLog, signedIn } from "./demo-service";
import type { ApiClient } from "./client";

describe.skipIf(!demoService)("catalogue against the demo service", () => {
  let api: ApiClient;
  let token: string;
  beforeAll(async () => {
    await control("POST", "/__test/reset");
    ({ api, token } = await signedIn());
  });

  it.each(catalogueCases)("$name", async ({ call, method, path, token: withToken, body }) => {
    await control("DELETE", "/__test/requests");
    const outcome = await call(api).catch((error: unknown) => error);
    if (outcome instanceof ApiError) {
      // Not a missing route or method: the service handled the request.
      expect(outcome.status).not.toBe(405);
      expect(outcome.message).not.toBe("Такого адреса у сервиса нет");
      expect(outcome.status).not.toBe(0);
    } else if (outcome instanceof Error) {
      throw outcome;
    }
    const log = await requestLog();
    expect(log).toHaveLength(1);
    const [pathname, query = ""] = path.split("?");
    expect({ method: log[0].method, path: log[0].path, query: log[0].query }).toEqual({
      method,
      path: pathname,
      query: Object.fromEntries(new URLSearchParams(query)),
    });
    expect(log[0].headers.authorization).toBe(withToken ? "Bearer " + token : undefined);
    if (body === "form") expect(String(log[0].body)).toMatch(/^\[multipart/);
    else if (body === null) expect(log[0].body).toBeNull();
    // The service logs a body only when it read it; one refused early is not.
    else if (log[0].body !== "[too large]") expect(JSON.stringify(log[0].body)).toBe(body);
  });
});
