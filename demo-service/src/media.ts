// Pictures: game art, achievement icons, news covers and stream thumbnails
// drawn here as SVG from a few numbers, and uploaded avatars.
import { createHash } from "node:crypto";
import { ApiError, notFound, sendBytes, type Router } from "./http.ts";
import type { Service } from "./service.ts";
import type { Art } from "./world.ts";

const escapeXml = (value: string) =>
  value.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" })[c]!);

/** Deterministic numbers in [0, 1) from a text. */
function numbers(seed: string, count: number): number[] {
  const out: number[] = [];
  for (let block = 0; out.length < count; block++) {
    const digest = createHash("sha256").update(`${seed}:${block}`).digest();
    for (let i = 0; i + 4 <= digest.length && out.length < count; i += 4) out.push(digest.readUInt32BE(i) / 2 ** 32);
  }
  return out;
}

function stars(seed: string, width: number, height: number, count: number): string {
  const n = numbers(seed, count * 3);
  let out = "";
  for (let i = 0; i < count; i++) {
    const x = (n[i * 3]! * width).toFixed(1);
    const y = (n[i * 3 + 1]! * height).toFixed(1);
    const r = (0.6 + n[i * 3 + 2]! * 1.8).toFixed(2);
    out += `<circle cx="${x}" cy="${y}" r="${r}" fill="#fff" opacity="${(0.3 + n[i * 3 + 2]! * 0.6).toFixed(2)}"/>`;
  }
  return out;
}

function motif(art: Art, width: number, height: number, seed: string): string {
  const cx = width * 0.68;
  const cy = height * 0.42;
  const size = Math.min(width, height);
  const accent = `hsl(${art.hue2} 80% 62%)`;
  switch (art.motif) {
    case "planet":
      return `<circle cx="${cx}" cy="${cy}" r="${size * 0.26}" fill="url(#glow)"/>
<ellipse cx="${cx}" cy="${cy}" rx="${size * 0.42}" ry="${size * 0.08}" fill="none" stroke="${accent}" stroke-width="${size * 0.012}" opacity="0.8" transform="rotate(-14 ${cx} ${cy})"/>`;
    case "rings":
      return [0.12, 0.2, 0.28, 0.36]
        .map((f, i) => `<circle cx="${cx}" cy="${cy}" r="${size * f}" fill="none" stroke="${accent}" stroke-width="${size * 0.01}" opacity="${0.9 - i * 0.18}"/>`)
        .join("");
    case "grid": {
      let lines = "";
      for (let i = 0; i <= 10; i++) {
        const x = (width / 10) * i;
        lines += `<line x1="${width / 2}" y1="${height * 0.45}" x2="${x}" y2="${height}" stroke="${accent}" stroke-width="1.5" opacity="0.5"/>`;
      }
      for (let j = 1; j <= 5; j++) {
        const y = height * 0.45 + (height * 0.55 * j * j) / 25;
        lines += `<line x1="0" y1="${y}" x2="${width}" y2="${y}" stroke="${accent}" stroke-width="1.5" opacity="0.4"/>`;
      }
      return `${lines}<circle cx="${width / 2}" cy="${height * 0.38}" r="${size * 0.14}" fill="url(#glow)"/>`;
    }
    case "waves": {
      let paths = "";
      for (let i = 0; i < 6; i++) {
        const y = height * (0.35 + i * 0.09);
        paths += `<path d="M0 ${y} Q ${width * 0.25} ${y - size * 0.08} ${width * 0.5} ${y} T ${width} ${y}" fill="none" stroke="${accent}" stroke-width="${size * 0.008}" opacity="${0.85 - i * 0.12}"/>`;
      }
      return paths;
    }
    default:
      return `<circle cx="${cx}" cy="${cy}" r="${size * 0.18}" fill="url(#glow)"/>${stars(`${seed}:big`, width, height, 12)}`;
  }
}

export function artSvg(art: Art, width: number, height: number, seed: string, title: string | null, subtitle: string | null = null): string {
  const fontSize = Math.round(Math.min(width, height) * (width > height ? 0.11 : 0.09));
  const label = title
    ? `<text x="${width * 0.06}" y="${height * 0.86}" font-family="Inter, sans-serif" font-weight="800" font-size="${fontSize}" fill="#fff">${escapeXml(title)}</text>` +
      (subtitle
        ? `<text x="${width * 0.06}" y="${height * 0.86 + fontSize * 0.7}" font-family="Inter, sans-serif" font-size="${Math.round(fontSize * 0.38)}" fill="#fff" opacity="0.8">${escapeXml(subtitle)}</text>`
        : "")
    : "";
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">
<defs>
<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${art.hue} 70% 22%)"/><stop offset="1" stop-color="hsl(${art.hue2} 60% 10%)"/></linearGradient>
<radialGradient id="glow"><stop offset="0" stop-color="hsl(${art.hue} 90% 70%)"/><stop offset="1" stop-color="hsl(${art.hue} 80% 40%)"/></radialGradient>
</defs>
<rect width="${width}" height="${height}" fill="url(#bg)"/>
${stars(seed, width, height, Math.round((width * height) / 9000))}
${motif(art, width, height, seed)}
${label}
</svg>
`;
}

function initialsSvg(name: string, hue: number): string {
  const initials = name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((part) => [...part][0]!.toUpperCase())
    .join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${hue} 75% 55%)"/><stop offset="1" stop-color="hsl(${(hue + 50) % 360} 70% 35%)"/></linearGradient></defs>
<rect width="256" height="256" fill="url(#bg)"/>
<text x="128" y="150" text-anchor="middle" font-family="Inter, sans-serif" font-weight="700" font-size="96" fill="#fff">${escapeXml(initials)}</text>
</svg>
`;
}

function trophySvg(art: Art, key: string): string {
  const [turn = 0] = numbers(key, 1);
  const hue = Math.round(art.hue + turn * 60) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">
<rect width="128" height="128" rx="24" fill="hsl(${hue} 60% 20%)"/>
<path d="M40 28h48v18a24 24 0 0 1-48 0z" fill="hsl(${hue} 90% 62%)"/>
<path d="M40 34H26a14 14 0 0 0 16 22M88 34h14a14 14 0 0 1-16 22" fill="none" stroke="hsl(${hue} 90% 62%)" stroke-width="6"/>
<rect x="58" y="68" width="12" height="16" fill="hsl(${hue} 90% 62%)"/><rect x="42" y="84" width="44" height="12" rx="4" fill="hsl(${hue} 90% 62%)"/>
</svg>
`;
}

const SVG = "image/svg+xml; charset=utf-8";
const CACHE = { "Cache-Control": "public, max-age=3600" };

function svgName(name: string): string {
  if (!name.endsWith(".svg")) throw notFound("Изображение не найдено");
  return name.slice(0, -4);
}

export function registerMediaRoutes(router: Router, service: Service) {
  const sendSvg = (r: { res: Parameters<typeof sendBytes>[0] }, svg: string) => {
    sendBytes(r.res, 200, SVG, svg, CACHE);
    return { handled: true } as const;
  };

  router.on("GET", "/media/games/:slug/:name", (r) => {
    const game = service.world.game(r.params.slug!);
    if (!game) throw notFound("Изображение не найдено");
    const name = svgName(r.params.name!);
    if (name === "cover") return sendSvg(r, artSvg(game.art, 600, 800, `${game.slug}:cover`, null));
    if (name === "hero") return sendSvg(r, artSvg(game.art, 1920, 640, `${game.slug}:hero`, null));
    const shot = /^screenshot-(\d+)$/.exec(name);
    if (shot && Number(shot[1]) >= 1 && Number(shot[1]) <= game.screenshots) {
      const art = { ...game.art, hue: (game.art.hue + Number(shot[1]) * 37) % 360 };
      return sendSvg(r, artSvg(art, 1280, 720, `${game.slug}:${name}`, null));
    }
    throw notFound("Изображение не найдено");
  });

  router.on("GET", "/media/games/:slug/achievements/:name", (r) => {
    const game = service.world.game(r.params.slug!);
    const key = svgName(r.params.name!);
    if (!game || !game.achievements.some((a) => a.key === key)) throw notFound("Изображение не найдено");
    return sendSvg(r, trophySvg(game.art, key));
  });

  router.on("GET", "/media/news/:name", (r) => {
    const slug = svgName(r.params.name!);
    const item = service.world.news.find((n) => n.slug === slug);
    if (!item?.art) throw notFound("Изображение не найдено");
    return sendSvg(r, artSvg(item.art, 960, 540, `news:${slug}`, null));
  });

  router.on("GET", "/media/streams/:name", (r) => {
    const login = svgName(r.params.name!);
    const stream = service.world.streams.find((s) => s.user_login === login);
    if (!stream) throw notFound("Изображение не найдено");
    const art = { hue: stream.hue, hue2: (stream.hue + 140) % 360, motif: "stars" };
    return sendSvg(r, artSvg(art, 640, 360, `stream:${login}`, stream.user_name, "В ЭФИРЕ"));
  });

  router.on("GET", "/media/avatars/:user/:version", (r) => {
    const user = service.world.users.get(r.params.user!);
    if (!user?.avatar || String(user.avatar.version) !== r.params.version) throw notFound("Изображение не найдено");
    if (user.avatar.bytes.length === 0) return sendSvg(r, initialsSvg(user.display_name, user.hue));
    if (!user.avatar.type.startsWith("image/")) throw new ApiError(404, "not_found", "Изображение не найдено");
    sendBytes(r.res, 200, user.avatar.type, user.avatar.bytes, { ...CACHE, "X-Content-Type-Options": "nosniff" });
    return { handled: true };
  });
}
