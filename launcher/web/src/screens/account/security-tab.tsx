import { useState } from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import { LogOut, Monitor } from "lucide-react";
import { queries } from "../../api/query-keys";
import type { Account } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { errorText, toast } from "../../ui/toasts";
import { Button, Field, Input, ServiceText, WindowedList } from "../../ui/kit";
import { clientLabel, sessionLine } from "./sessions";

function PasswordCard() {
  const user = useAuthStore((s) => s.user);
  const api = useAuthStore((s) => s.api);
  const setUser = useAuthStore((s) => s.setUser);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const save = useMutation({
    mutationFn: ({ current, next }: { current: string; next: string; user: Account }) =>
      api.users.changePassword(current === "" ? null : current, next),
    onSuccess: (_answer, { user }) => {
      const latest = useAuthStore.getState().user ?? user;
      setUser({ ...latest, has_password: true });
      setCurrent("");
      setNext("");
      toast.success(
        user.has_password ? "Пароль изменён" : "Пароль задан",
        "Теперь можно входить по почте и паролю, в том числе в Quarvel Studio",
      );
    },
    onError: (failure) => toast.error("Не удалось", errorText(failure)),
  });
  if (!user) return null;
  const hasPassword = user.has_password;

  return (
    <div className="card col">
      <h3>{hasPassword ? "Смена пароля" : "Задать пароль"}</h3>
      {!hasPassword && (
        <p className="small muted">Вы входите через Google или Discord. Пароль позволит входить и по почте.</p>
      )}
      {hasPassword && (
        <Field label="Текущий пароль">
          <Input
            type="password"
            autoComplete="current-password"
            value={current}
            onChange={(event) => setCurrent(event.target.value)}
          />
        </Field>
      )}
      <Field label="Новый пароль" hint="Минимум 8 символов">
        <Input type="password" autoComplete="new-password" value={next} onChange={(event) => setNext(event.target.value)} />
      </Field>
      <div>
        <Button
          loading={save.isPending}
          disabled={next.length < 8 || (hasPassword && current === "")}
          onClick={() => save.mutate({ current, next, user })}
        >
          Сохранить пароль
        </Button>
      </div>
    </div>
  );
}

function SessionsCard() {
  const api = useAuthStore((s) => s.api);
  const logout = useAuthStore((s) => s.logout);
  const sessions = useQuery(queries.sessions(api));

  // A failed ending leaves the list as it was.
  const end = useMutation({
    mutationFn: async (id: string) => {
      await api.users.revokeSession(id);
      await sessions.refetch();
    },
  });

  return (
    <div className="card col">
      <div className="row between">
        <h3>Где выполнен вход</h3>
        <Button size="sm" variant="danger" icon={<LogOut size={14} />} onClick={() => void logout().catch(() => {})}>
          Выйти здесь
        </Button>
      </div>
      <div>
        <WindowedList
          items={sessions.data ?? []}
          itemKey={(session) => session.id}
          estimate={58}
          render={(session) => (
          <div className="row session-row">
            <Monitor size={18} color="var(--text-3)" />
            <div className="col grow gap-0">
              <div className="semibold">
                <ServiceText text={clientLabel(session.client)} />
              </div>
              <div className="small faint">{sessionLine(session)}</div>
            </div>
            <Button size="sm" variant="ghost" onClick={() => end.mutate(session.id)}>
              Завершить
            </Button>
          </div>
          )}
        />
      </div>
      <p className="small faint">Если не узнаёте устройство — завершите сессию и смените пароль.</p>
    </div>
  );
}

export function SecurityTab() {
  return (
    <div className="col gap-l">
      <PasswordCard />
      <SessionsCard />
    </div>
  );
}
