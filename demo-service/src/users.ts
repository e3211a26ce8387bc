// The signed-in account, its sessions, user search and public profiles.
import { ApiError, invalid, JSON_LIMIT, noContent, notFound, ok, optionalText, text, type Router } from "./http.ts";
import { authenticate, checkNewPassword } from "./auth.ts";
import { checkPassword, hashPassword } from "./passwords.ts";
import { account, publicProfile, userCard } from "./records.ts";
import type * as Api from "../../launcher/web/src/api/types.ts";
import type { Service } from "./service.ts";

const AVATAR_LIMIT = 2 * 1024 * 1024;

/** The type of a PNG, JPEG or WebP image by its first bytes, or null. */
export function imageType(bytes: Buffer): string | null {
  if (bytes.length >= 8 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return "image/png";
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return "image/jpeg";
  if (bytes.length >= 12 && bytes.toString("latin1", 0, 4) === "RIFF" && bytes.toString("latin1", 8, 12) === "WEBP") return "image/webp";
  return null;
}

/** The bytes of the part named `name` of a multipart/form-data body, or null. */
export function multipartPart(contentType: string, body: Buffer, name: string): Buffer | null {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType);
  const boundary = match?.[1] ?? match?.[2];
  if (!boundary) return null;
  const delimiter = Buffer.from(`--${boundary.trim()}`);
  // Inside the body a delimiter always follows a line break, so file bytes cannot end a part early.
  const inner = Buffer.concat([Buffer.from("\r\n"), delimiter]);
  let at = body.indexOf(delimiter);
  while (at !== -1) {
    const start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === "--") return null;
    const next = body.indexOf(inner, start);
    if (next === -1) return null;
    const part = body.subarray(start + 2, next); // without the line break after the delimiter
    const split = part.indexOf("\r\n\r\n");
    if (split !== -1) {
      const headers = part.subarray(0, split).toString("utf8");
      const partName = /content-disposition:[^\r\n]*\bname="([^"]*)"/i.exec(headers)?.[1];
      if (partName === name) return part.subarray(split + 4);
    }
    at = next + 2;
  }
  return null;
}

export function registerUserRoutes(router: Router, service: Service) {
  router.on("GET", "/v1/users/me", (r) => ok(account(authenticate(service, r).user, r.origin)));

  router.on("PATCH", "/v1/users/me", async (r) => {
    const { user } = authenticate(service, r);
    const body = await r.json();
    const displayName = optionalText(body, "display_name");
    const bio = optionalText(body, "bio");
    if (displayName !== null) {
      const trimmed = displayName.trim();
      if (trimmed === "") throw invalid("Отображаемое имя не может быть пустым");
      if ([...trimmed].length > 40) throw invalid("Отображаемое имя — не больше 40 символов");
      user.display_name = trimmed;
    }
    if ("bio" in body) {
      if (bio !== null && [...bio].length > 500) throw invalid("О себе — не больше 500 символов");
      user.bio = bio === null || bio.trim() === "" ? null : bio;
    }
    return ok(account(user, r.origin));
  });

  router.on("POST", "/v1/users/me/avatar", async (r) => {
    const { user } = authenticate(service, r);
    const raw = await r.raw(AVATAR_LIMIT + JSON_LIMIT);
    if (raw.tooLarge) throw new ApiError(413, "file_too_large", "Файл больше 2 МБ");
    const contentType = r.req.headers["content-type"] ?? "";
    if (!/^multipart\/form-data/i.test(contentType)) throw invalid("Ожидается файл в поле «file» (multipart/form-data)");
    const file = multipartPart(contentType, raw.bytes, "file");
    if (!file) throw invalid("Ожидается файл в поле «file» (multipart/form-data)");
    if (file.length > AVATAR_LIMIT) throw new ApiError(413, "file_too_large", "Файл больше 2 МБ");
    const type = imageType(file);
    if (!type) throw new ApiError(415, "unsupported_image", "Подходят только изображения PNG, JPEG и WebP");
    user.avatar = { type, bytes: Buffer.from(file), version: (user.avatar?.version ?? 0) + 1 };
    return ok(account(user, r.origin));
  });

  router.on("POST", "/v1/users/me/password", async (r) => {
    const { user } = authenticate(service, r);
    const body = await r.json();
    const current = optionalText(body, "current_password");
    const next = text(body, "new_password");
    if (user.password_hash !== null) {
      if (current === null) throw invalid("Введите текущий пароль");
      if (!checkPassword(current, user.password_hash)) throw new ApiError(403, "wrong_password", "Текущий пароль неверен");
    }
    checkNewPassword(next);
    user.password_hash = hashPassword(next);
    return noContent();
  });

  router.on("GET", "/v1/users/me/sessions", (r) => {
    const { user, session: current } = authenticate(service, r);
    const sessions = [...service.world.sessions.values()]
      .filter((s) => s.user_id === user.id && !s.revoked)
      .sort((a, b) => b.last_used_at.localeCompare(a.last_used_at))
      .map((s): Api.Session & { current: boolean } => ({
        id: s.id,
        client: s.client,
        ip: s.ip,
        last_used_at: s.last_used_at,
        created_at: s.created_at,
        current: s.id === current.id,
      }));
    return ok(sessions);
  });

  router.on("DELETE", "/v1/users/me/sessions/:id", (r) => {
    const { user } = authenticate(service, r);
    const session = service.world.sessions.get(r.params.id!);
    if (!session || session.user_id !== user.id || session.revoked) throw notFound("Сеанс не найден");
    session.revoked = true;
    return noContent();
  });

  router.on("GET", "/v1/users/search", (r) => {
    const { user } = authenticate(service, r);
    const q = (r.query.get("q") ?? "").trim().toLowerCase();
    if ([...q].length < 2) return ok([]);
    const found = [...service.world.users.values()]
      .filter((u) => u.id !== user.id && (u.username.toLowerCase().includes(q) || u.display_name.toLowerCase().includes(q)))
      .slice(0, 20)
      .map((u) => userCard(u, r.origin));
    return ok(found);
  });

  router.on("GET", "/v1/users/:username", (r) => {
    authenticate(service, r);
    const user = service.world.userByUsername(r.params.username!);
    if (!user) throw notFound("Пользователь не найден");
    return ok(publicProfile(service.world, user, r.origin));
  });
}
