// The drifting, twinkling stars behind every screen: one canvas, redrawn on
// each animation frame while the page is visible, or every SOFTWARE_FRAME_MS
// where the engine does not composite (it then repaints the whole window on
// the CPU for each frame).
import { useEffect, useRef } from "react";
import {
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

// Milliseconds between drawn frames; 0 draws every animation frame. WebKit
// answers the 3-D transform media feature only while it composites.
function frameInterval(): number {
  const composited = window.matchMedia?.("(-webkit-transform-3d)").matches ?? true;
  return composited ? 0 : SOFTWARE_FRAME_MS;
}

// Runs the field on a mounted canvas; the result stops it.
export function runStarfield(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, density: number): () => void {
  const still = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  let stars: Star[] = [];
  let width = 0;
  let height = 0;
  const interval = frameInterval();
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
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    canvas.style.width = width + "px";
    canvas.style.height = height + "px";
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    stars = makeStars(starCount(width, height, density), width, height, Math.random);
  };

  function draw(t: number) {
    const dt = frameStep(last, t, interval);
    last = t;
    ctx.clearRect(0, 0, width, height);
    if (!still) advance(stars, dt, width, height);
    let fill = "";
    for (const s of stars) {
      const colour = STAR_COLOURS[s.hue];
      if (colour !== fill) ctx.fillStyle = fill = colour;
      ctx.globalAlpha = starAlpha(s);
      ctx.beginPath();
      ctx.arc(s.x, s.y, starRadius(s), 0, TAU);
      ctx.fill();
    }
    // Still stars look the same in every frame: they are drawn again only
    // when the field is rebuilt or the page shows again.
    if (!still) schedule();
  }

  const onResize = () => {
    build();
    if (still && document.visibilityState !== "hidden") {
      cancel();
      frame = requestAnimationFrame(draw);
    }
  };

  const onVisibility = () => {
    cancel();
    if (document.visibilityState === "visible") {
      last = performance.now();
      frame = requestAnimationFrame(draw);
    }
  };

  build();
  if (document.visibilityState !== "hidden") frame = requestAnimationFrame(draw);
  window.addEventListener("resize", onResize);
  document.addEventListener("visibilitychange", onVisibility);
  return () => {
    cancel();
    window.removeEventListener("resize", onResize);
    document.removeEventListener("visibilitychange", onVisibility);
  };
}

export function Starfield({ enabled = true, density = 1 }: { enabled?: boolean; density?: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const element = canvas.current;
    if (!enabled || !element) return;
    const ctx = element.getContext("2d");
    if (!ctx) return;
    return runStarfield(element, ctx, density);
  }, [enabled, density]);
  if (!enabled) return null;
  return <canvas ref={canvas} className="qv-starfield" aria-hidden="true" />;
}
