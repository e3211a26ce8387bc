// The user's settings, each change saved at once through the session store;
// the service address only on its own button.
import { useMutation, useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { shellCommands } from "../../bridge/bridge";
import { useAuthStore } from "../../stores/auth";
import { useHostStore } from "../../stores/host";
import { Button, Field, Input, LoadingState, Toggle, errorText, toast } from "../../ui/kit";
import { DownloadsCard } from "./downloads-card";
import { saveSettings, useSaveSettings } from "./save-queue";
import { hostQueries } from "./host-queries";
import { footerText, isDeveloper } from "./settings-values";

type Switchable = "close_to_tray" | "start_minimized" | "notifications" | "starfield" | "discord_rpc";

// A switch row for one on/off setting, showing the stored value.
function SettingSwitch({ name, label, hint }: { name: Switchable; label: string; hint?: string }) {
  const on = useHostStore((s) => s.settings?.[name] === true);
  // A save the host refuses leaves the stored value in place, so the switch
  // shows it again; nothing is reported.
  const { mutate: save } = useSaveSettings();
  return <Toggle label={label} hint={hint} checked={on} onChange={(value) => save({ [name]: value })} />;
}

// The switch shows what the system holds, read again after each flip.
function useAutostart(): [boolean, (on: boolean) => void] {
  const query = useQuery(hostQueries.autostart());
  const { refetch } = query;
  const { mutate: flip } = useMutation({
    mutationFn: async (on: boolean) => {
      await shellCommands.setAutostart(on).catch(() => {});
      await refetch();
    },
  });
  return [query.data === true, flip];
}

function DeveloperCard({ initial }: { initial: string }) {
  const [address, setAddress] = useState(initial);
  // The store refuses an address that leads to no service (an empty one
  // among them), so that the next start still has one to sign in to.
  const store = useMutation({
    mutationFn: (address: string) => saveSettings({ api_url: address }),
    onSuccess: () => toast("API изменён"),
    onError: (failure) => toast.error("Адрес не сохранён", errorText(failure)),
  });
  return (
    <section className="card col">
      <h3>Для разработчиков</h3>
      <Field label="Адрес API" hint="Сервер платформы. После смены потребуется повторный вход.">
        <div className="row">
          <Input className="grow" value={address} onChange={(e) => setAddress(e.target.value)} />
          <Button onClick={() => store.mutate(address)}>Сохранить</Button>
        </div>
      </Field>
    </section>
  );
}

export function SettingsPage() {
  const settings = useHostStore((s) => s.settings);
  const role = useAuthStore((s) => s.user?.role);
  const [autostart, setAutostart] = useAutostart();
  const info = useQuery(hostQueries.appInfo());
  if (!settings) return <LoadingState />;

  return (
    <div className="page settings-page">
      <h1 className="page-head">Настройки</h1>
      <div className="col gap-l">
        <DownloadsCard settings={settings} />
        <section className="card col gap-0">
          <h3 className="section-head">Поведение</h3>
          <SettingSwitch
            name="close_to_tray"
            label="Сворачивать в трей при закрытии"
            hint="Лаунчер продолжит качать обновления и получать сообщения"
          />
          <Toggle label="Запускать вместе с системой" checked={autostart} onChange={setAutostart} />
          <SettingSwitch name="start_minimized" label="Запускать свёрнутым" />
          <SettingSwitch name="notifications" label="Уведомления" hint="Сообщения, заявки в друзья, достижения" />
        </section>
        <section className="card col gap-0">
          <h3 className="section-head">Внешний вид и интеграции</h3>
          <SettingSwitch name="starfield" label="Звёздное небо" hint="Анимированный фон; отключите на слабых ПК" />
          <SettingSwitch
            name="discord_rpc"
            label="Статус в Discord"
            hint="Показывать друзьям в Discord, во что вы играете"
          />
        </section>
        {isDeveloper(role) && <DeveloperCard initial={settings.api_url ?? ""} />}
      </div>
      <p className="small faint about-launcher">
        {footerText(info.data)}
      </p>
    </div>
  );
}
