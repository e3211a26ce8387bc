import { describe, expect, it } from "vitest";
import { clip, isolate, oneLine } from "./service-text";

describe("clip", () => {
  it.each([
    ["short text stays", "Орбита", 10, "Орбита"],
    ["exactly the limit stays", "abcde", 5, "abcde"],
    ["a longer one is cut with an ellipsis", "abcdef", 5, "abcde…"],
    ["a surrogate pair is never split", "abcd😀", 5, "abcd…"],
    ["no text is empty", null, 5, ""],
  ])("%s", (_case, text, limit, shown) => {
    expect(clip(text, limit)).toBe(shown);
  });
});

describe("isolate", () => {
  // U+2066..U+2068 open an isolate, U+2069 closes one; U+202E overrides.
  it.each([
    ["plain text", "Анна", "\u2068Анна\u2069"],
    ["an override ends with the isolate", "\u202Eabc", "\u2068\u202Eabc\u2069"],
    ["closers that close nothing of its own go", "a\u2069b\u2069", "\u2068ab\u2069"],
    ["its own isolates are closed", "\u2067a\u2066b\u2069", "\u2068\u2067a\u2066b\u2069\u2069\u2069"],
    ["a cut through its own isolate still closes it", "\u2067" + "a".repeat(300) + "\u2069", "\u2068\u2067" + "a".repeat(199) + "…\u2069\u2069"],
  ])("%s", (_case, text, shown) => {
    expect(isolate(text)).toBe(shown);
  });
});

describe("one line", () => {
  // A break followed by an override: the break would end the isolate and let
  // the override turn the launcher's own words after it around.
  it.each([
    ["line feed", "\n"],
    ["carriage return", "\r"],
    ["carriage return and line feed", "\r\n"],
    ["line tabulation", "\v"],
    ["form feed", "\f"],
    ["file separator", "\u001c"],
    ["group separator", "\u001d"],
    ["record separator", "\u001e"],
    ["next line", "\u0085"],
    ["line separator", "\u2028"],
    ["paragraph separator", "\u2029"],
  ])("a %s becomes a space in an isolated text", (_name, separator) => {
    const spaces = " ".repeat(separator.length);
    expect(isolate("Анна" + separator + "\u202Eзло")).toBe("\u2068Анна" + spaces + "\u202Eзло\u2069");
    expect(oneLine("a" + separator + "b" + separator)).toBe("a" + spaces + "b" + spaces);
  });

  it("keeps tabs, spaces and every other character", () => {
    const text = "a\tb c\u00a0d\u200be\u202Ef";
    expect(oneLine(text)).toBe(text);
  });
});

