// The kept computed styles (installed by the setup file) must never be
// stale: a query by role that saw an old style would find hidden elements.
import { afterEach, expect, it } from "vitest";

afterEach(() => document.body.replaceChildren());

it("a kept style follows every change of the document, made in the same task", () => {
  document.body.innerHTML = '<section><p id="text">слово</p></section>';
  const section = document.querySelector("section")!;
  const text = document.getElementById("text")!;
  const shown = () => [getComputedStyle(text).display, getComputedStyle(text).visibility];
  expect(shown()).toEqual(["block", "visible"]);

  text.style.display = "none";
  expect(shown()).toEqual(["none", "visible"]);
  text.removeAttribute("style");
  expect(shown()).toEqual(["block", "visible"]);
  section.hidden = true;
  expect(getComputedStyle(section).display).toBe("none");
  section.hidden = false;
  section.setAttribute("style", "visibility: hidden");
  expect(shown()).toEqual(["block", "hidden"]);
  // Moved under another parent: it inherits from there.
  document.body.append(text);
  expect(shown()).toEqual(["block", "visible"]);
});
