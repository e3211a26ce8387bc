// jsdom computes a style afresh on every call: it matches its whole default
// style sheet against the element, and again against each ancestor for every
// inherited property. user-event asks for the style of every ancestor of each
// element a pointer enters or leaves, and a query by role for every element
// it looks at and every part of an accessible name, so one click on a deep
// page cost thousands of such calls (seconds on a busy machine).
//
// A computed style here follows from the document alone (no style sheets are
// loaded in unit tests) and from which element has the focus. So each one is
// kept until the document or the focus next changes: any node, attribute or
// text anywhere in it, seen synchronously through takeRecords as well as by
// the observer's own callback.
export function keepComputedStylesUntilTheDocumentChanges(window: Window & typeof globalThis): void {
  const compute = window.getComputedStyle.bind(window);
  let kept = new WeakMap<Element, CSSStyleDeclaration>();
  const forget = () => {
    kept = new WeakMap();
  };
  const changes = new window.MutationObserver(forget);
  changes.observe(window.document, { subtree: true, childList: true, attributes: true, characterData: true });
  window.document.addEventListener("focusin", forget, true);
  window.document.addEventListener("focusout", forget, true);

  window.getComputedStyle = (element: Element, pseudoElement?: string | null) => {
    // A detached element's changes are not observed.
    if (pseudoElement || !element.isConnected) return compute(element, pseudoElement);
    if (changes.takeRecords().length > 0) forget();
    let style = kept.get(element);
    if (style === undefined) {
      style = compute(element);
      kept.set(element, style);
    }
    return style;
  };
}
