// Enter and Space on a block announced as a button act as a click does, as
// they do on a button. Only while the block itself has the focus: a control
// inside it answers its own keys. Space would otherwise scroll the page.
import type { KeyboardEvent } from "react";

export function onPressKeys(action: () => void) {
  return (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    action();
  };
}
