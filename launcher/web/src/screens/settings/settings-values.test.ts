import { describe, expect, it } from "vitest";
import { concurrencyFromField, footerText, isDeveloper, libraryFolder, speedFromField } from "./settings-values";

describe("what the download fields save", () => {
  it.each([
    ["", 6],
    ["0", 6],
    ["40", 40],
    ["3", 3],
    // Refused by the host, which takes only non-negative whole numbers.
    ["2.5", 2.5],
    ["-1", -1],
  ])("downloads %j saves %j", (text, saved) => {
    expect(concurrencyFromField(text)).toBe(saved);
  });

  it.each([
    ["", null],
    ["2.5", 2.5],
    ["0", 0],
  ])("speed %j saves %j", (text, saved) => {
    expect(speedFromField(text)).toBe(saved);
  });
});

describe("shown texts", () => {
  it.each([
    [{ library_dir: "/mnt/games", effective_library_dir: "/home/a/games" }, "/mnt/games"],
    [{ library_dir: null, effective_library_dir: "/home/a/games" }, "/home/a/games"],
    [{ library_dir: "", effective_library_dir: "/home/a/games" }, "/home/a/games"],
    [{ library_dir: null }, ""],
  ])("library folder of %j", (settings, shown) => {
    expect(libraryFolder(settings)).toBe(shown);
  });

  it.each([
    [{ version: "1.2.0", os: "linux", arch: "x86_64", pinned_key: true }, "Quarvel Launcher 1.2.0 · linux x86_64 · ключ платформы закреплён"],
    [{ version: "1.2.0", os: "browser", arch: "", pinned_key: false }, "Quarvel Launcher 1.2.0 · browser "],
    [undefined, "Quarvel Launcher  ·  "],
  ])("footer of %j", (info, text) => {
    expect(footerText(info)).toBe(text);
  });

  it.each([
    ["developer", true],
    ["admin", true],
    ["user", false],
    ["Developer", false],
    [undefined, false],
  ])("role %j sees the developer card: %j", (role, shown) => {
    expect(isDeveloper(role)).toBe(shown);
  });
});
