import type { MouseEvent } from "react";
import { Minus, Square, X } from "lucide-react";
import { inApp, shellCommands } from "../../bridge/bridge";

type WindowAction = "minimize" | "toggleMaximize" | "close";

// Refused or failed window commands change nothing and report nothing.
function windowAction(action: WindowAction) {
  void import("./window-controls").then((controls) => controls[action]()).catch(() => {});
}

// Only a press directly on a marked element moves the window, so the
// buttons never drag it. The second press of a double press (within the
// system's double-click time, as the web view counts presses) maximises or
// restores the window instead.
function pressOnDragRegion(event: MouseEvent) {
  if (!inApp || event.button !== 0) return;
  if (!(event.target instanceof Element) || !event.target.hasAttribute("data-window-drag")) return;
  const command = event.detail % 2 === 0 ? shellCommands.internalToggleMaximize : shellCommands.startDragging;
  void command().catch(() => {});
}

export function TitleBar() {
  return (
    <header className="titlebar" data-window-drag="" onMouseDown={pressOnDragRegion}>
      <div className="brand" data-window-drag="">
        <img src="/logo.svg" alt="" data-window-drag="" />
        QUARVEL
      </div>
      {inApp && (
        <div className="controls">
          <button type="button" aria-label="Свернуть" onClick={() => windowAction("minimize")}>
            <Minus size={16} />
          </button>
          <button type="button" aria-label="Развернуть" onClick={() => windowAction("toggleMaximize")}>
            <Square size={13} />
          </button>
          <button type="button" className="close" aria-label="Закрыть" onClick={() => windowAction("close")}>
            <X size={16} />
          </button>
        </div>
      )}
    </header>
  );
}
