// What a signed-out user sees: sign-in, registration, the providers and the
// way into password recovery. Success needs no handling here: the session's
// status changes and the root component shows the shell.
import { useEffect, useState, type FormEvent } from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import type { ApiClient } from "../../api/client";
import { queries } from "../../api/query-keys";
import { useAuthStore } from "../../stores/auth";
import { errorText, toast } from "../../ui/toasts";
import { Button, Field, Input } from "../../ui/kit";
import { PasswordResetDialog } from "./password-reset-dialog";
import { ProviderButtons, ProviderSpace } from "./provider-buttons";

type Mode = "login" | "register";

interface Form {
  login: string;
  email: string;
  username: string;
  password: string;
}

const EMPTY: Form = { login: "", email: "", username: "", password: "" };

// How often a providers list that could not be fetched is asked for again.
const PROVIDERS_RETRY_MS = 10_000;

// The providers the service lists. A list that failed (the service was away
// when the screen opened) is asked for again while the screen shows: now and
// then, and whenever the window comes back into focus. `known` is false until
// the service has answered with its list.
function useProviders(api: ApiClient): { providers: readonly string[]; known: boolean } {
  const providers = useQuery({
    ...queries.providers(api),
    refetchInterval: (query) => (query.state.status === "error" ? PROVIDERS_RETRY_MS : false),
  });
  const { isError: failed, refetch } = providers;
  useEffect(() => {
    if (!failed) return;
    const again = () => void refetch();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [failed, refetch]);
  return { providers: providers.data?.providers ?? [], known: providers.isSuccess };
}

export function AuthScreen() {
  const api = useAuthStore((s) => s.api);
  const login = useAuthStore((s) => s.login);
  const register = useAuthStore((s) => s.register);
  const [mode, setMode] = useState<Mode>("login");
  const [form, setForm] = useState<Form>(EMPTY);
  const [resetOpen, setResetOpen] = useState(false);
  const { providers, known } = useProviders(api);

  const field = (key: keyof Form) => ({
    value: form[key],
    onChange: (event: { target: { value: string } }) => setForm((f) => ({ ...f, [key]: event.target.value })),
  });

  const signIn = useMutation({
    mutationFn: ({ mode, form }: { mode: Mode; form: Form }) =>
      mode === "login" ? login(form.login, form.password) : register(form.email, form.username, form.password),
    onError: (failure, { mode }) =>
      toast.error(mode === "login" ? "Не удалось войти" : "Не удалось зарегистрироваться", errorText(failure)),
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    signIn.mutate({ mode, form });
  };

  const registering = mode === "register";
  return (
    <div className="auth-screen">
      <div className="auth-art">
        <img src="/logo.svg" alt="" width={84} height={84} />
        <h1>
          Игры студии <span>Quarvel</span>
          <br />в одном месте
        </h1>
        <p className="muted lead">
          Библиотека, быстрые обновления, друзья, сообщения и события — всё в одном лаунчере.
        </p>
      </div>
      <div className="auth-panel">
        <form className="card auth-card col gap-l" onSubmit={submit}>
          <div className="col gap-s">
            <h2>{registering ? "Создание аккаунта" : "Вход в аккаунт"}</h2>
            <p className="small muted">
              {registering ? "Уже есть аккаунт? " : "Нет аккаунта? "}
              <a
                href="#"
                onClick={(event) => {
                  event.preventDefault();
                  setMode(registering ? "login" : "register");
                }}
              >
                {registering ? "Войдите" : "Зарегистрируйтесь"}
              </a>
            </p>
          </div>

          {providers.length > 0 ? (
            <ProviderButtons api={api} providers={providers} />
          ) : (
            !known && <ProviderSpace />
          )}

          {registering ? (
            <>
              <Field label="Почта">
                <Input key="email" type="email" required autoFocus autoComplete="email" {...field("email")} />
              </Field>
              <Field label="Имя пользователя" hint="Латиница, цифры и _, от 3 до 24 символов">
                <Input type="text" required pattern="[A-Za-z0-9_]{3,24}" {...field("username")} />
              </Field>
            </>
          ) : (
            <Field label="Почта или имя пользователя">
              <Input key="login" type="text" required autoFocus autoComplete="username" {...field("login")} />
            </Field>
          )}
          <Field label="Пароль" hint={registering ? "Минимум 8 символов" : undefined}>
            <Input
              type="password"
              required
              minLength={registering ? 8 : 1}
              autoComplete={registering ? "new-password" : "current-password"}
              {...field("password")}
            />
          </Field>

          <Button type="submit" variant="primary" size="lg" block loading={signIn.isPending}>
            {registering ? "Создать аккаунт" : "Войти"}
          </Button>

          {!registering && (
            <a
              href="#"
              className="small forgot"
              onClick={(event) => {
                event.preventDefault();
                setResetOpen(true);
              }}
            >
              Забыли пароль?
            </a>
          )}
        </form>
      </div>
      {resetOpen && <PasswordResetDialog initialEmail={form.login} onClose={() => setResetOpen(false)} />}
    </div>
  );
}
