// Props for a block that acts on a click: also reachable with the keyboard,
// acting on Enter and Space, and announced as a button.
import { onPressKeys } from "../ui/kit";

export function clickable(action: () => void) {
  return {
    role: "button",
    tabIndex: 0,
    onClick: action,
    onKeyDown: onPressKeys(action),
  } as const;
}
