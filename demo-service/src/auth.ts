// Sign-in: passwords, sessions with rotated refresh tokens, short-lived
// access tokens, e-mail codes, password reset and provider sign-in.
import { randomInt } from "node:crypto";
import { ApiError, invalid, noContent, ok, optionalText, text, type Request, type Router } from "./http.ts";
import { checkPassword, hashPassword } from "./passwords.ts";
import { account } from "./records.ts";
import type * as Api from "../../launcher/web/src/api/types.ts";
import type { Service } from "./service.ts";
import { newId, now, randomToken, type Session, type User } from "./world.ts";

const CODE_LIFETIME_MS = 30 * 60 * 1000;
const OAUTH_CODE_LIFETIME_MS = 5 * 60 * 1000;
const USERNAME = /^[A-Za-z0-9_]{3,24}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const RESERVED_NAMES = new Set(["me", "search"]);

export const unauthorized = (code: string, message: string) => new ApiError(401, code, message);

/** The signed-in user of a request; 401 with the code the client acts on otherwise. */
export function authenticate(service: Service, r: Request): { user: User; session: Session } {
  const header = r.req.headers.authorization ?? "";
  const match = /^Bearer\s+(\S+)$/i.exec(header);
  if (!match) throw unauthorized("invalid_token", "Требуется вход в аккаунт");
  const token = service.world.accessTokens.get(match[1]!);
  if (!token) throw unauthorized("invalid_token", "Недействительный токен доступа");
  const session = service.world.sessions.get(token.session_id);
  const user = service.world.users.get(token.user_id);
  if (!session || session.revoked || !user) throw unauthorized("session_revoked", "Сеанс завершён. Войдите снова");
  if (Date.now() >= token.expires_at) throw unauthorized("token_expired", "Срок действия входа истёк");
  session.last_used_at = now();
  return { user, session };
}

/** The user behind an access token, or null (used by the real-time channel). */
export function userOfToken(service: Service, token: string): User | null {
  const record = service.world.accessTokens.get(token);
  if (!record || Date.now() >= record.expires_at) return null;
  const session = service.world.sessions.get(record.session_id);
  if (!session || session.revoked) return null;
  return service.world.users.get(record.user_id) ?? null;
}

function issueAccessToken(service: Service, session: Session): string {
  const token = randomToken();
  service.world.accessTokens.set(token, {
    user_id: session.user_id,
    session_id: session.id,
    expires_at: Date.now() + service.settings.access_token_ttl_seconds * 1000,
  });
  return token;
}

function clientIp(r: Request): string | null {
  return r.req.socket.remoteAddress ?? null;
}

/** A new session for the user and its token answer. */
export function startSession(service: Service, r: Request, user: User, client: string | null, deviceId: string | null) {
  const stamp = now();
  const session: Session = {
    id: newId("s"),
    user_id: user.id,
    client: client && client.trim() !== "" ? client : "launcher",
    ip: clientIp(r),
    device_id: deviceId,
    created_at: stamp,
    last_used_at: stamp,
    revoked: false,
    refresh_token: randomToken(),
    refresh_expires_at: Date.now() + service.settings.refresh_token_ttl_seconds * 1000,
  };
  service.world.sessions.set(session.id, session);
  return tokenAnswer(service, r, session, user);
}

function tokenAnswer(service: Service, r: Request, session: Session, user: User): Api.TokenAnswer {
  return { access_token: issueAccessToken(service, session), refresh_token: session.refresh_token, user: account(user, r.origin) };
}

export function revokeSessions(service: Service, userId: string, except: string | null = null) {
  for (const session of service.world.sessions.values()) {
    if (session.user_id === userId && session.id !== except) session.revoked = true;
  }
}

/** A fresh six-digit code for the address; printed, since no mail is sent. */
export function issueEmailCode(service: Service, email: string, purpose: "verify" | "reset"): string {
  const code = String(randomInt(0, 1_000_000)).padStart(6, "0");
  const key = email.toLowerCase();
  service.world.emailCodes = service.world.emailCodes.filter((c) => !(c.email === key && c.purpose === purpose));
  service.world.emailCodes.push({ email: key, code, purpose, expires_at: Date.now() + CODE_LIFETIME_MS });
  service.print(`e-mail code for ${email} (${purpose === "verify" ? "confirmation" : "password reset"}): ${code}`);
  return code;
}

function takeEmailCode(service: Service, email: string, purpose: "verify" | "reset", code: string): boolean {
  const key = email.toLowerCase();
  const found = service.world.emailCodes.find(
    (c) => c.email === key && c.purpose === purpose && c.code === code && c.expires_at > Date.now(),
  );
  if (!found) return false;
  service.world.emailCodes = service.world.emailCodes.filter((c) => c !== found);
  return true;
}

export function checkNewPassword(password: string) {
  if ([...password].length < 8) throw invalid("Пароль должен быть не короче 8 символов");
  if (password.length > 256) throw invalid("Пароль слишком длинный");
}

const badCredentials = () => unauthorized("invalid_credentials", "Неверная почта, имя пользователя или пароль");
const badCode = () => new ApiError(400, "invalid_code", "Неверный или устаревший код");

export function registerAuthRoutes(router: Router, service: Service) {
  const world = () => service.world;

  router.on("POST", "/v1/auth/login", async (r) => {
    const body = await r.json();
    const login = text(body, "login");
    const password = text(body, "password");
    const client = optionalText(body, "client");
    const deviceId = optionalText(body, "device_id");
    const user = world().userByLogin(login);
    if (!user || !checkPassword(password, user.password_hash)) throw badCredentials();
    return ok(startSession(service, r, user, client, deviceId));
  });

  router.on("POST", "/v1/auth/register", async (r) => {
    const body = await r.json();
    const email = text(body, "email").trim();
    const username = text(body, "username").trim();
    const password = text(body, "password");
    const deviceId = optionalText(body, "device_id");
    const client = optionalText(body, "client");
    if (!EMAIL.test(email) || email.length > 254) throw invalid("Некорректный адрес почты");
    if (!USERNAME.test(username)) throw invalid("Имя пользователя: латиница, цифры и _, от 3 до 24 символов");
    checkNewPassword(password);
    if (world().userByEmail(email)) throw new ApiError(409, "email_taken", "Эта почта уже занята");
    if (world().userByUsername(username) || RESERVED_NAMES.has(username.toLowerCase())) {
      throw new ApiError(409, "username_taken", "Это имя пользователя уже занято");
    }
    const user = createUser(service, { email, username, display_name: username, password });
    issueEmailCode(service, email, "verify");
    return ok(startSession(service, r, user, client, deviceId), 201);
  });

  router.on("POST", "/v1/auth/refresh", async (r) => {
    const refreshToken = text(await r.json(), "refresh_token");
    const session = [...world().sessions.values()].find((s) => s.refresh_token === refreshToken);
    if (!session) throw unauthorized("invalid_token", "Сеанс не найден. Войдите снова");
    if (session.revoked) throw unauthorized("session_revoked", "Сеанс завершён. Войдите снова");
    if (Date.now() >= session.refresh_expires_at) throw unauthorized("token_expired", "Сеанс истёк. Войдите снова");
    const user = world().users.get(session.user_id);
    if (!user) throw unauthorized("session_revoked", "Сеанс завершён. Войдите снова");
    session.refresh_token = randomToken();
    session.refresh_expires_at = Date.now() + service.settings.refresh_token_ttl_seconds * 1000;
    session.last_used_at = now();
    return ok(tokenAnswer(service, r, session, user));
  });

  router.on("POST", "/v1/auth/logout", async (r) => {
    const refreshToken = optionalText(await r.json(), "refresh_token");
    const session = refreshToken ? [...world().sessions.values()].find((s) => s.refresh_token === refreshToken) : undefined;
    if (session) session.revoked = true;
    return noContent();
  });

  router.on("POST", "/v1/auth/verify-email", async (r) => {
    const { user } = authenticate(service, r);
    const code = text(await r.json(), "code").trim();
    if (user.email_verified) return noContent();
    if (!/^\d{6}$/.test(code)) throw invalid("Код — это шесть цифр");
    if (!takeEmailCode(service, user.email, "verify", code)) throw badCode();
    user.email_verified = true;
    return noContent();
  });

  router.on("POST", "/v1/auth/resend-verification", async (r) => {
    const { user } = authenticate(service, r);
    await r.json();
    if (!user.email_verified) issueEmailCode(service, user.email, "verify");
    return noContent();
  });

  router.on("POST", "/v1/auth/password/forgot", async (r) => {
    const email = text(await r.json(), "email");
    const user = world().userByEmail(email);
    // The same answer whether or not the address has an account.
    if (user) issueEmailCode(service, user.email, "reset");
    return noContent();
  });

  router.on("POST", "/v1/auth/password/reset", async (r) => {
    const body = await r.json();
    const email = text(body, "email");
    const code = text(body, "code").trim();
    const password = text(body, "password");
    checkNewPassword(password);
    const user = world().userByEmail(email);
    if (!user || !takeEmailCode(service, user.email, "reset", code)) throw badCode();
    user.password_hash = hashPassword(password);
    revokeSessions(service, user.id);
    return noContent();
  });

  router.on("GET", "/v1/auth/providers", () => ok({ providers: service.settings.providers } satisfies Api.ProviderList));

  registerOAuthRoutes(router, service);
}

export function createUser(
  service: Service,
  fields: { email: string; username: string; display_name: string; password: string | null },
): User {
  const user: User = {
    id: newId("u"),
    username: fields.username,
    display_name: fields.display_name,
    email: fields.email,
    password_hash: fields.password === null ? null : hashPassword(fields.password),
    email_verified: fields.password === null,
    role: "user",
    bio: null,
    hue: randomInt(0, 360),
    avatar: null,
    created_at: now(),
    last_seen_at: null,
    presence: null,
    owns: new Set(),
    tester_of: new Set(),
    achievements: new Map(),
  };
  service.world.users.set(user.id, user);
  return user;
}

// Provider sign-in: the provider's own page is stood in for by a page that
// lists demo identities; picking one returns to the launcher's URL scheme.
interface Identity {
  id: string;
  label: string;
  email: string | null;
  username: string;
  display_name: string;
}

const IDENTITIES: Identity[] = [
  { id: "maria", label: "Мария — аккаунт, созданный через провайдера", email: "maria@quarvel.local", username: "maria_g", display_name: "Мария" },
  { id: "demo", label: "Демо Игрок — та же почта, что у аккаунта demo", email: "demo@quarvel.local", username: "demo", display_name: "Демо Игрок" },
  { id: "newcomer", label: "Новый игрок — аккаунт появится при входе", email: "newcomer@quarvel.local", username: "newcomer", display_name: "Новый игрок" },
  { id: "no-email", label: "Без почты — провайдер не передаёт адрес", email: null, username: "", display_name: "" },
];

const escapeHtml = (value: string) =>
  value.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);

function checkProvider(service: Service, provider: string) {
  if (!service.settings.providers.includes(provider)) throw new ApiError(404, "unknown_provider", "Такой способ входа не поддерживается");
}

function registerOAuthRoutes(router: Router, service: Service) {
  router.on("GET", "/v1/auth/oauth/:provider/start", (r) => {
    const provider = r.params.provider!;
    checkProvider(service, provider);
    const client = r.query.get("client") ?? "launcher";
    const items = IDENTITIES.map((identity) => {
      const href = `/v1/auth/oauth/${encodeURIComponent(provider)}/callback?identity=${identity.id}&client=${encodeURIComponent(client)}`;
      return `<li><a href="${escapeHtml(href)}">${escapeHtml(identity.label)}</a></li>`;
    }).join("\n");
    const name = provider === "google" ? "Google" : provider === "discord" ? "Discord" : provider;
    const page = `<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>Вход через ${escapeHtml(name)} — демо</title>
<style>body{font-family:sans-serif;background:#0b0d17;color:#e8eaf6;max-width:560px;margin:60px auto;padding:0 20px}
a{display:block;padding:14px 16px;margin:8px 0;border-radius:10px;background:#1a1e33;color:#8ab4ff;text-decoration:none}
a:hover{background:#242a48}ul{list-style:none;padding:0}</style></head>
<body><h1>Вход через ${escapeHtml(name)}</h1>
<p>Это демо-сервис: выберите, кем войти. После выбора браузер вернёт вас в лаунчер.</p>
<ul>
${items}
</ul></body></html>`;
    r.res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
    r.res.end(page);
    return { handled: true };
  });

  router.on("GET", "/v1/auth/oauth/:provider/callback", (r) => {
    checkProvider(service, r.params.provider!);
    const identity = IDENTITIES.find((i) => i.id === r.query.get("identity"));
    if (!identity) throw new ApiError(400, "unknown_identity", "Неизвестная учётная запись провайдера");
    let location: string;
    if (identity.email === null) {
      location = "quarvel://auth?error=email_required";
    } else {
      const user =
        service.world.userByEmail(identity.email) ??
        createUser(service, {
          email: identity.email,
          username: service.world.userByUsername(identity.username) ? `${identity.username}_${randomInt(100, 999)}` : identity.username,
          display_name: identity.display_name,
          password: null,
        });
      const code = randomToken();
      service.world.oauthCodes.set(code, { user_id: user.id, expires_at: Date.now() + OAUTH_CODE_LIFETIME_MS, used: false });
      location = `quarvel://auth?code=${encodeURIComponent(code)}`;
    }
    r.res.writeHead(302, { Location: location, "Cache-Control": "no-store", "Content-Length": "0" });
    r.res.end();
    return { handled: true };
  });

  router.on("POST", "/v1/auth/oauth/exchange", async (r) => {
    const body = await r.json();
    const code = text(body, "code");
    const client = optionalText(body, "client");
    const deviceId = optionalText(body, "device_id");
    const record = service.world.oauthCodes.get(code);
    if (!record || record.used || record.expires_at <= Date.now()) {
      throw new ApiError(400, "invalid_code", "Код входа недействителен или уже использован");
    }
    record.used = true;
    const user = service.world.users.get(record.user_id);
    if (!user) throw new ApiError(400, "invalid_code", "Код входа недействителен или уже использован");
    return ok(startSession(service, r, user, client, deviceId));
  });
}
