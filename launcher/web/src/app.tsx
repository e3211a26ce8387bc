// Placeholder root until the screens arrive: a title bar that moves the
// window and a line that shows the host answers.
import { useQuery } from "@tanstack/react-query";
import type { MouseEvent } from "react";
import { bridge, inApp, shellCommands } from "./bridge/bridge";

function startDragging(event: MouseEvent) {
  if (event.button === 0 && inApp) void shellCommands.startDragging().catch(() => {});
}

export function App() {
  const info = useQuery({ queryKey: ["app-info"], queryFn: bridge.appInfo });
  return (
    <div className="qv-app">
      <header className="titlebar" onMouseDown={startDragging}>
        <img className="logo" src="/logo.svg" alt="" />
        <span>Quarvel</span>
      </header>
      <main className="placeholder">
        <h1>Quarvel</h1>
        <p className="status">{info.data ? "Версия " + info.data.version : inApp ? "Загрузка…" : "Предпросмотр"}</p>
      </main>
    </div>
  );
}
