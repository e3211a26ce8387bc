// @vitest-environment node
import { describe, expect, it } from "vitest";
import { advance, canvasScale, frameStep, makeStar, makeStars, starAlpha, starCount, starRadius, type Star } from "./starfield-model";

// Answers the given numbers in turn, then repeats the last.
function sequence(...values: number[]) {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
}

const star = (fields: Partial<Star>): Star => ({ x: 50, y: 50, z: 1, r: 1, tw: 0, hue: 230, ...fields });

describe("star count and scale", () => {
  it.each([
    [1320, 820, 1, 208],
    [1040, 660, 1, 132],
    [1920, 1080, 1, 399],
    [100, 100, 1, 2],
    [0, 0, 1, 0],
    [0, 900, 1, 0],
    [1320, 820, 0.5, 104],
    // 26 × 100 / 5200 is exactly one half: rounded up.
    [26, 100, 1, 1],
  ])("%i×%i at density %s → %i", (w, h, density, count) => {
    expect(starCount(w, h, density)).toBe(count);
    expect(makeStars(count, w, h, Math.random)).toHaveLength(count);
  });

  it.each([
    [1, 1],
    [1.5, 1.5],
    [3, 2],
    [0, 1],
    [undefined, 1],
  ])("device ratio %s → scale %s", (ratio, scale) => {
    expect(canvasScale(ratio)).toBe(scale);
  });
});

describe("a new star", () => {
  it("spreads its fields over their ranges", () => {
    expect(makeStar(1000, 500, sequence(0, 0, 0, 0, 0, 0.1))).toEqual({ x: 0, y: 0, z: 0.1, r: 0.2, tw: 0, hue: 20 });
    const far = makeStar(1000, 500, sequence(0.5, 0.5, 1, 1, 0.5, 0.9, 0.9));
    expect(far).toMatchObject({ x: 500, y: 250, hue: 230 });
    expect(far.z).toBeCloseTo(1);
    expect(far.r).toBeCloseTo(1.4);
    expect(far.tw).toBeCloseTo(Math.PI);
  });

  it.each([
    [[0.1499], 20],
    [[0.15, 0.2999], 200],
    [[0.15, 0.3], 230],
    [[0.99, 0], 200],
  ])("colour draws %j → hue %i", (draws, hue) => {
    expect(makeStar(10, 10, sequence(0, 0, 0, 0, 0, ...draws)).hue).toBe(hue);
  });
});

describe("motion", () => {
  it.each([
    [0, 16, 0, 0.016],
    [0, 64, 0, 0.064],
    [1000, 61_000, 0, 0.064],
    [500, 400, 0, 0],
    [0, 210, 200, 0.21],
    [1000, 61_000, 200, 0.264],
  ])("step from %i to %i ms, frames %i ms apart → %s s", (last, now, interval, dt) => {
    expect(frameStep(last, now, interval)).toBeCloseTo(dt);
  });

  it("drifts left and down by depth and twinkles faster when near", () => {
    const near = star({ z: 1 });
    const far = star({ z: 0.1 });
    advance([near, far], 0.064, 200, 200);
    expect(near.x).toBeCloseTo(50 - 6 * 0.064);
    expect(near.y).toBeCloseTo(50 + 1.5 * 0.064);
    expect(near.tw).toBeCloseTo(1.8 * 0.064);
    expect(far.x).toBeCloseTo(50 - 0.6 * 0.064);
  });

  it("wraps at the left edge to the right and at the bottom to the top, keeping the other axis", () => {
    const left = star({ x: -1.99, y: 70 });
    const bottom = star({ x: 30, y: 201.99 });
    advance([left, bottom], 0.064, 200, 200);
    expect([left.x, left.y]).toEqual([202, expect.closeTo(70.096)]);
    expect([bottom.x, bottom.y]).toEqual([expect.closeTo(29.616), -2]);
  });

  it.each([
    [star({ z: 0.1, tw: -Math.PI / 2 }), 0.359, 0.68],
    [star({ z: 1, tw: Math.PI / 2 }), 0.8, 1.4],
  ])("brightness and size by depth", (s, alpha, radius) => {
    expect(starAlpha(s)).toBeCloseTo(alpha, 3);
    expect(starRadius(s)).toBeCloseTo(radius);
  });
});
