// Placeholder root until the screens arrive: a title bar that moves the
// window, a line that shows the host answers and one that shows whether the
// service answers.
import { useQuery } from "@tanstack/react-query";
import type { MouseEvent } from "react";
import { bridge, inApp, shellCommands } from "./bridge/bridge";

function startDragging(event: MouseEvent) {
  if (event.button === 0 && inApp) void shellCommands.startDragging().catch(() => {});
}

// Whether the configured service answers its sign-in providers list.
async function serviceAnswers(): Promise<boolean> {
  const settings = await bridge.getSettings();
  const base = String(settings.api_url).replace(/\/+$/, "");
  const response = await fetch(base + "/v1/auth/providers");
  return response.ok;
}

export function App() {
  const info = useQuery({ queryKey: ["app-info"], queryFn: bridge.appInfo });
  const service = useQuery({ queryKey: ["service-status"], queryFn: serviceAnswers, retry: false });
  return (
    <div className="qv-app">
      <header className="titlebar" onMouseDown={startDragging}>
        <img className="logo" src="/logo.svg" alt="" />
        <span>Quarvel</span>
      </header>
      <main className="placeholder">
        <h1>Quarvel</h1>
        <p className="status">{info.data ? "Версия " + info.data.version : inApp ? "Загрузка…" : "Предпросмотр"}</p>
        <p className="status">
          {service.isPending ? "Связь с сервисом…" : service.data ? "Сервис на связи" : "Сервис недоступен"}
        </p>
      </main>
    </div>
  );
}
