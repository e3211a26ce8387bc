// Placeholder root until the screens arrive: the title bar, the star field,
// whether the service answers and a sample of the kit over the theme.
import { useQuery } from "@tanstack/react-query";
import { useState, type MouseEvent } from "react";
import { Gamepad2 } from "lucide-react";
import { ApiClient } from "./api/client";
import { bridge, inApp, shellCommands } from "./bridge/bridge";
import { formatBytes, formatPrice } from "./format/format";
import { Avatar, Button, Field, Input, Markdown, ProgressBar, Tabs, Toasts, toast } from "./ui/kit";
import { Starfield } from "./ui/starfield";

function startDragging(event: MouseEvent) {
  if (event.button === 0 && inApp) void shellCommands.startDragging().catch(() => {});
}

// Whether the service in the settings answers (its list of sign-in providers).
async function serviceAnswers(): Promise<boolean> {
  const settings = await bridge.getSettings();
  const api = new ApiClient({
    baseUrl: String(settings.api_url),
    client: "launcher",
    getToken: () => null,
    refresh: async () => null,
  });
  await api.auth.providers();
  return true;
}

const SAMPLE_TEXT = "Новый сезон **уже здесь**: подробности в [новостях](#/news).";

export function App() {
  const info = useQuery({ queryKey: ["app-info"], queryFn: bridge.appInfo });
  const settings = useQuery({ queryKey: ["settings"], queryFn: bridge.getSettings });
  const service = useQuery({ queryKey: ["service-status"], queryFn: serviceAnswers, retry: false });
  const [tab, setTab] = useState("store");
  return (
    <>
      <Starfield enabled={settings.data?.starfield !== false} />
      <div className="qv-app">
        <header className="titlebar" onMouseDown={startDragging}>
          <div className="brand">
            <img src="/logo.svg" alt="" />
            QUARVEL
          </div>
        </header>
        <main className="page col gap-l">
          <div className="row between">
            <h1>Quarvel</h1>
            <span className="muted">
              {info.data ? "Версия " + info.data.version : inApp ? "Загрузка…" : "Предпросмотр"}
              {" · "}
              {service.isPending ? "Связь с сервисом…" : service.isSuccess ? "Сервис на связи" : "Сервис недоступен"}
            </span>
          </div>
          <Tabs
            value={tab}
            onChange={setTab}
            items={[
              { value: "store", label: "Магазин" },
              { value: "library", label: "Библиотека" },
            ]}
          />
          <div className="card col" style={{ maxWidth: 520 }}>
            <div className="row">
              <Avatar name="Звёздный Пилот" status="online" />
              <div className="col gap-s" style={{ gap: 2 }}>
                <b>Звёздный шахтёр</b>
                <span className="small muted">
                  {formatBytes(157_286_400)} · {formatPrice(49_900, false)}
                </span>
              </div>
            </div>
            <ProgressBar value={0.42} />
            <Field label="Поиск" hint="Введите название игры">
              <Input placeholder="Например, «Звёздный шахтёр»" />
            </Field>
            <Markdown>{SAMPLE_TEXT}</Markdown>
            <div className="row">
              <Button variant="primary" icon={<Gamepad2 size={16} />} onClick={() => toast.success("Готово", "Так выглядит уведомление")}>
                Играть
              </Button>
              <Button variant="ghost">Подробнее</Button>
            </div>
          </div>
        </main>
      </div>
      <Toasts />
    </>
  );
}
