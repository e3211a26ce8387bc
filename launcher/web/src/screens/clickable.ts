// Props for a block that acts on a click: also reachable with the keyboard
// and announced as a button.
import type { KeyboardEvent } from "react";

export function clickable(action: () => void) {
  return {
    role: "button",
    tabIndex: 0,
    onClick: action,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === "Enter") action();
    },
  } as const;
}
