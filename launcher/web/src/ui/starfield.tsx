// The drifting, twinkling stars behind every screen: one canvas, redrawn on
// each animation frame while the page is visible, or every SOFTWARE_FRAME_MS
// where the engine does not composite. It then repaints the whole window on
// the CPU for each frame, so the canvas is opaque and carries the page's
// background gradients itself, painted once per size into a second canvas
// and copied into each frame, and the body under it is a plain colour.
import { useEffect, useRef } from "react";
import { composites } from "./compositing";
import {
  BACKDROP,
  SOFTWARE_FRAME_MS,
  STAR_COLOURS,
  advance,
  canvasScale,
  frameStep,
  makeStars,
  starAlpha,
  starCount,
  starRadius,
  type Star,
} from "./starfield-model";

const TAU = Math.PI * 2;

// Set on the root element while the field paints the page's background.
const BACKDROP_ATTRIBUTE = "data-starfield-backdrop";

// Milliseconds between drawn frames; 0 draws every animation frame.
function frameInterval(): number {
  return composites() ? 0 : SOFTWARE_FRAME_MS;
}

// The page's background over width × height CSS pixels.
function paintBackdrop(ctx: CanvasRenderingContext2D, width: number, height: number) {
  const base = ctx.createLinearGradient(0, 0, 0, height);
  base.addColorStop(0, BACKDROP.top);
  base.addColorStop(1, BACKDROP.bottom);
  ctx.fillStyle = base;
  ctx.fillRect(0, 0, width, height);
  for (const glow of BACKDROP.glows) {
    ctx.save();
    ctx.translate(glow.cx * width, glow.cy * height);
    ctx.scale(1, glow.ry / glow.rx);
    const fill = ctx.createRadialGradient(0, 0, 0, 0, 0, glow.rx);
    fill.addColorStop(0, `rgba(${glow.colour}, 1)`);
    fill.addColorStop(glow.reach, `rgba(${glow.colour}, 0)`);
    ctx.fillStyle = fill;
    ctx.fillRect(-glow.rx, -glow.rx, 2 * glow.rx, 2 * glow.rx);
    ctx.restore();
  }
}

// Runs the field on a mounted canvas; the result stops it. With `interval`
// above 0 the canvas must be opaque.
function runStarfield(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, density: number, interval: number): () => void {
  const still = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  const backdrop = interval > 0 ? document.createElement("canvas") : null;
  let stars: Star[] = [];
  let width = 0;
  let height = 0;
  let last = performance.now();
  let frame = 0;
  let timer = 0;

  const schedule = () => {
    if (interval === 0) {
      frame = requestAnimationFrame(draw);
      return;
    }
    timer = window.setTimeout(() => {
      timer = 0;
      frame = requestAnimationFrame(draw);
    }, interval);
  };
  const cancel = () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = timer = 0;
  };

  const build = () => {
    const scale = canvasScale(window.devicePixelRatio);
    width = window.innerWidth;
    height = window.innerHeight;
    for (const target of backdrop ? [canvas, backdrop] : [canvas]) {
      target.width = Math.round(width * scale);
      target.height = Math.round(height * scale);
    }
    canvas.style.width = width + "px";
    canvas.style.height = height + "px";
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    const backdropCtx = backdrop?.getContext("2d", { alpha: false });
    if (backdropCtx) {
      backdropCtx.setTransform(scale, 0, 0, scale, 0, 0);
      paintBackdrop(backdropCtx, width, height);
    }
    stars = makeStars(starCount(width, height, density), width, height, Math.random);
  };

  const paint = () => {
    if (backdrop) {
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(backdrop, 0, 0);
      ctx.restore();
    } else {
      ctx.clearRect(0, 0, width, height);
    }
    let fill = "";
    for (const s of stars) {
      const colour = STAR_COLOURS[s.hue];
      if (colour !== fill) ctx.fillStyle = fill = colour;
      ctx.globalAlpha = starAlpha(s);
      ctx.beginPath();
      ctx.arc(s.x, s.y, starRadius(s), 0, TAU);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
  };

  function draw(t: number) {
    const dt = frameStep(last, t, interval);
    last = t;
    if (!still) advance(stars, dt, width, height);
    paint();
    // Still stars look the same in every frame: they are drawn again only
    // when the field is rebuilt or the page shows again.
    if (!still) schedule();
  }

  // A new size clears the canvas: it is painted again at once, so that the
  // page's background never goes missing.
  const onResize = () => {
    build();
    paint();
  };

  const onVisibility = () => {
    cancel();
    if (document.visibilityState === "visible") {
      last = performance.now();
      frame = requestAnimationFrame(draw);
    }
  };

  build();
  paint();
  if (backdrop) document.documentElement.setAttribute(BACKDROP_ATTRIBUTE, "");
  if (document.visibilityState !== "hidden" && !still) frame = requestAnimationFrame(draw);
  window.addEventListener("resize", onResize);
  document.addEventListener("visibilitychange", onVisibility);
  return () => {
    cancel();
    if (backdrop) document.documentElement.removeAttribute(BACKDROP_ATTRIBUTE);
    window.removeEventListener("resize", onResize);
    document.removeEventListener("visibilitychange", onVisibility);
  };
}

export function Starfield({ enabled = true, density = 1 }: { enabled?: boolean; density?: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const element = canvas.current;
    if (!enabled || !element) return;
    const interval = frameInterval();
    const ctx = element.getContext("2d", { alpha: interval === 0 });
    if (!ctx) return;
    return runStarfield(element, ctx, density, interval);
  }, [enabled, density]);
  if (!enabled) return null;
  return <canvas ref={canvas} className="qv-starfield" aria-hidden="true" />;
}
