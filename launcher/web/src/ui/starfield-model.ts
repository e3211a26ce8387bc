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
// on the CPU for every frame (WebKit without compositing): the stars drift at
// most 6 px/s, so a few frames a second keep the motion and cost a fraction.
export const SOFTWARE_FRAME_MS = 200;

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
