// Props that make a card act on a click and on Enter while it has the focus.
import type { KeyboardEvent } from "react";

export function pressable(action: () => void, role: "link" | "button") {
  return {
    role,
    tabIndex: 0,
    onClick: action,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key === "Enter") action();
    },
  };
}
