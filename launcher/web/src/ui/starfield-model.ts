// The star field's arithmetic, free of the page so that it can be tested
// with a fixed source of randomness.

export interface Star {
  x: number;
  y: number;
  // Depth 0.1..1: nearer stars are larger, brighter, faster.
  z: number;
  r: number;
  // Twinkle phase in radians.
  tw: number;
  hue: 20 | 200 | 230;
}

export type Random = () => number;

// One star per 5200 square CSS pixels at density 1, halves rounded up.
export function starCount(width: number, height: number, density = 1): number {
  return Math.max(0, Math.round(((width * height) / 5200) * density));
}

// Canvas pixels per CSS pixel: the device ratio, at most 2.
export function canvasScale(devicePixelRatio: number | undefined): number {
  return Math.min(2, devicePixelRatio || 1);
}

export function makeStar(width: number, height: number, random: Random): Star {
  const x = random() * width;
  const y = random() * height;
  const z = random() * 0.9 + 0.1;
  const r = random() * 1.2 + 0.2;
  const tw = random() * Math.PI * 2;
  const hue = random() < 0.15 ? 20 : random() < 0.3 ? 200 : 230;
  return { x, y, z, r, tw, hue };
}

// Sorted by colour so that a frame changes the fill style at most three times.
export function makeStars(count: number, width: number, height: number, random: Random): Star[] {
  const stars: Star[] = [];
  for (let i = 0; i < count; i++) stars.push(makeStar(width, height, random));
  return stars.sort((a, b) => a.hue - b.hue);
}

// Seconds since the last frame, at most one 64 ms step beyond the time that
// frames are apart (`interval`, 0 when every animation frame is drawn), so
// that a long gap moves the stars by one step only.
export function frameStep(last: number, now: number, interval = 0): number {
  return Math.max(0, Math.min(interval + 64, now - last)) / 1000;
}

// Milliseconds between drawn frames where the engine paints the whole window
// on the CPU for every frame (WebKit without compositing: about 15 ms of CPU
// a frame at 1320 × 820, most of it the engine's own copies of the window):
// the stars drift at most 6 px/s, so two frames a second still show them
// moving, at a few per cent of one core.
export const SOFTWARE_FRAME_MS = 500;

// The page's background as styles/base.css paints it on the body (fixed to the
// window), for the field to paint into its own canvas where the engine would
// otherwise rasterise the gradients again for every frame: a vertical
// gradient, and over it elliptical glows that fade to transparent at `reach`
// of their radii. The last glow is the top layer.
export interface Glow {
  // "r, g, b"
  colour: string;
  // Radii in CSS pixels, centre as fractions of the window's size.
  rx: number;
  ry: number;
  cx: number;
  cy: number;
  reach: number;
}

export const BACKDROP: { top: string; bottom: string; glows: Glow[] } = {
  top: "#0a0f1f",
  bottom: "#05070f",
  glows: [
    { colour: "42, 22, 64", rx: 900, ry: 600, cx: -0.1, cy: 1.1, reach: 0.55 },
    { colour: "27, 37, 82", rx: 1200, ry: 700, cx: 0.8, cy: -0.1, reach: 0.6 },
  ],
};

export function advance(stars: Star[], dt: number, width: number, height: number): void {
  for (const s of stars) {
    s.x -= s.z * 6 * dt;
    s.y += s.z * 1.5 * dt;
    s.tw += dt * (0.8 + s.z);
    if (s.x < -2) s.x = width + 2;
    if (s.y > height + 2) s.y = -2;
  }
}

export function starAlpha(s: Star): number {
  return 0.35 + 0.45 * s.z * (0.6 + 0.4 * Math.sin(s.tw));
}

export function starRadius(s: Star): number {
  return s.r * (0.6 + 0.8 * s.z);
}

export const STAR_COLOURS: Record<Star["hue"], string> = {
  20: "hsl(20, 90%, 75%)",
  200: "hsl(200, 90%, 88%)",
  230: "hsl(230, 90%, 88%)",
};
