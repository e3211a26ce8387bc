// Access-token expiry, refresh-token rotation, ending sessions, and the
// flows around e-mail codes and provider sign-in.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { call, settings, signIn, suiteService } from "./support.ts";

describe("sessions", () => {
  const suite = suiteService();
  const me = (token: string) => call(suite.base, "GET", "/v1/users/me", { token });
  const refresh = (token: string) => call(suite.base, "POST", "/v1/auth/refresh", { body: { refresh_token: token } });

  test("an access token expires after the set lifetime with token_expired; garbage is invalid_token", async () => {
    await settings(suite.base, { access_token_ttl_seconds: 1 });
    const { access_token } = await signIn(suite.base);
    assert.equal((await me(access_token)).status, 200);
    await new Promise((resolve) => setTimeout(resolve, 1100));
    const expired = await me(access_token);
    assert.equal(expired.status, 401);
    assert.equal(expired.body.error, "token_expired");
    assert.equal((await me("garbage")).body.error, "invalid_token");
    assert.equal((await call(suite.base, "GET", "/v1/users/me", { headers: { authorization: "Basic abc" } })).body.error, "invalid_token");
  });

  test("a refresh rotates the refresh token: the old one is refused, the new one and the new access token work", async () => {
    const first = await signIn(suite.base);
    const second = await refresh(first.refresh_token);
    assert.equal(second.status, 200);
    assert.notEqual(second.body.refresh_token, first.refresh_token);
    assert.equal(second.body.user.username, "demo");
    assert.equal((await me(second.body.access_token)).status, 200);
    assert.equal((await refresh(first.refresh_token)).body.error, "invalid_token");
    assert.equal((await refresh(second.body.refresh_token)).status, 200);
  });

  test("ending a session revokes its access and refresh tokens, and only that session's", async () => {
    const here = await signIn(suite.base, "anna_k", "quarvel-pass");
    const there = await signIn(suite.base, "anna_k", "quarvel-pass");
    const list = await call(suite.base, "GET", "/v1/users/me/sessions", { token: here.access_token });
    assert.equal(list.body.length, 2);
    const thereId = list.body.find((s: { current: boolean }) => !s.current).id;
    assert.equal((await call(suite.base, "DELETE", `/v1/users/me/sessions/${thereId}`, { token: here.access_token })).status, 204);
    assert.equal((await me(there.access_token)).body.error, "session_revoked");
    assert.equal((await refresh(there.refresh_token)).body.error, "session_revoked");
    assert.equal((await me(here.access_token)).status, 200);
    const after = await call(suite.base, "GET", "/v1/users/me/sessions", { token: here.access_token });
    assert.deepEqual(after.body.map((s: { id: string }) => s.id), [list.body.find((s: { current: boolean }) => s.current).id]);
  });

  test("sign-out ends the session of the refresh token", async () => {
    const session = await signIn(suite.base);
    assert.equal((await call(suite.base, "POST", "/v1/auth/logout", { body: { refresh_token: session.refresh_token } })).status, 204);
    assert.equal((await me(session.access_token)).body.error, "session_revoked");
  });

  test("a password reset needs the printed code, signs every device out, and answers unknown addresses alike", async () => {
    const old = await signIn(suite.base);
    const unknown = await call(suite.base, "POST", "/v1/auth/password/forgot", { body: { email: "nobody@quarvel.local" } });
    const known = await call(suite.base, "POST", "/v1/auth/password/forgot", { body: { email: "DEMO@quarvel.local" } });
    assert.deepEqual([unknown.status, unknown.body], [known.status, known.body]);
    const { code } = (await call(suite.base, "GET", "/__test/email-code?email=demo@quarvel.local")).body;
    assert.match(code, /^\d{6}$/);
    assert.ok(suite.service.printed.some((line) => line.includes("demo@quarvel.local") && line.endsWith(code)));
    const reset = (c: string) => call(suite.base, "POST", "/v1/auth/password/reset", { body: { email: "demo@quarvel.local", code: c, password: "brand-new-pass" } });
    assert.equal((await reset(code === "000000" ? "000001" : "000000")).status, 400);
    assert.equal((await reset(code)).status, 204);
    assert.equal((await reset(code)).status, 400, "a code works once");
    assert.equal((await me(old.access_token)).body.error, "session_revoked");
    assert.equal((await call(suite.base, "POST", "/v1/auth/login", { body: { login: "demo", password: "quarvel-demo" } })).status, 401);
    await signIn(suite.base, "demo@quarvel.local", "brand-new-pass");
  });

  test("an unconfirmed account cannot launch until it enters its code; a wrong code is refused", async () => {
    const { access_token } = await signIn(suite.base, "new_player", "quarvel-pass");
    const launch = () =>
      call(suite.base, "POST", "/v1/games/nebula-drift/launch", { token: access_token, body: { branch: "stable", device_id: "dev-1" } });
    const refused = await launch();
    assert.equal(refused.status, 403);
    assert.equal(refused.body.error, "email_not_verified");
    assert.equal((await call(suite.base, "POST", "/v1/auth/resend-verification", { token: access_token, body: {} })).status, 204);
    const { code } = (await call(suite.base, "GET", "/__test/email-code?email=new@quarvel.local")).body;
    const wrong = await call(suite.base, "POST", "/v1/auth/verify-email", { token: access_token, body: { code: code === "111111" ? "222222" : "111111" } });
    assert.equal(wrong.status, 400);
    assert.equal((await call(suite.base, "POST", "/v1/auth/verify-email", { token: access_token, body: { code } })).status, 204);
    assert.equal((await me(access_token)).body.email_verified, true);
    assert.equal((await launch()).status, 200);
  });

  test("provider sign-in: the chosen identity comes back as a one-time code, or as email_required", async () => {
    const page = await call(suite.base, "GET", "/v1/auth/oauth/discord/start?client=launcher");
    const callbacks = [...String(page.body).matchAll(/href="([^"]+)"/g)].map((m) => m[1]!.replaceAll("&amp;", "&"));
    const back = async (identity: string) => {
      const link = callbacks.find((href) => href.includes(`identity=${identity}`))!;
      const reply = await fetch(suite.base + link, { redirect: "manual" });
      assert.equal(reply.status, 302);
      return new URL(reply.headers.get("location")!);
    };
    assert.equal((await back("no-email")).href, "quarvel://auth?error=email_required");
    const link = await back("maria");
    assert.equal(link.protocol, "quarvel:");
    const code = link.searchParams.get("code")!;
    const exchange = () => call(suite.base, "POST", "/v1/auth/oauth/exchange", { body: { code, client: "launcher", device_id: "dev-1" } });
    const first = await exchange();
    assert.equal(first.status, 200);
    assert.equal(first.body.user.username, "maria_g");
    assert.equal(first.body.user.has_password, false);
    assert.equal((await exchange()).status, 400);

    // A provider account may set a password without giving a current one.
    const set = await call(suite.base, "POST", "/v1/users/me/password", { token: first.body.access_token, body: { current_password: null, new_password: "maria-password" } });
    assert.equal(set.status, 204);
    assert.equal((await me(first.body.access_token)).body.has_password, true);
  });

  test("the provider list follows the settings", async () => {
    await settings(suite.base, { providers: ["discord"] });
    assert.deepEqual((await call(suite.base, "GET", "/v1/auth/providers")).body, { providers: ["discord"] });
    assert.equal((await call(suite.base, "GET", "/v1/auth/oauth/google/start")).status, 404);
  });
});
