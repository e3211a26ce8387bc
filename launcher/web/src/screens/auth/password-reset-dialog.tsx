// Password recovery: the account's address, then the code from the e-mail
// and a new password; ends signed in with the new password.
import { useMutation } from "@tanstack/react-query";
import { useState, type KeyboardEvent } from "react";
import { useAuthStore } from "../../stores/auth";
import { errorText, toast } from "../../ui/toasts";
import { Button, Field, Input, Modal } from "../../ui/kit";
import { CodeField } from "./code-field";

interface Props {
  initialEmail?: string;
  onClose: () => void;
}

export function PasswordResetDialog({ initialEmail = "", onClose }: Props) {
  const api = useAuthStore((s) => s.api);
  const login = useAuthStore((s) => s.login);
  const [step, setStep] = useState<"email" | "code">("email");
  const [email, setEmail] = useState(initialEmail.includes("@") ? initialEmail : "");
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");

  const sendCode = useMutation({
    mutationFn: () => api.auth.forgot(email),
    onSuccess: () => {
      setStep("code");
      toast("Код отправлен", "Если аккаунт с такой почтой есть, письмо придёт в течение минуты");
    },
    onError: (failure) => toast.error("Не удалось отправить код", errorText(failure)),
  });

  const changePassword = useMutation({
    mutationFn: async () => {
      await api.auth.reset(email, code, password);
      await login(email, password);
    },
    onSuccess: () => {
      toast.success("Пароль изменён", "Другие устройства вышли из аккаунта");
      onClose();
    },
    onError: (failure) => toast.error("Не удалось сменить пароль", errorText(failure)),
  });

  const busy = sendCode.isPending || changePassword.isPending;

  const onAddressKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    sendCode.mutate();
  };

  const footer =
    step === "email" ? (
      <Button variant="primary" loading={busy} disabled={!email.includes("@")} onClick={() => sendCode.mutate()}>
        Получить код
      </Button>
    ) : (
      <>
        <Button variant="ghost" disabled={busy} onClick={() => sendCode.mutate()}>
          Отправить ещё раз
        </Button>
        <Button
          variant="primary"
          loading={busy}
          disabled={code.length !== 6 || password.length < 8}
          onClick={() => changePassword.mutate()}
        >
          Сменить пароль
        </Button>
      </>
    );

  return (
    <Modal title="Восстановление пароля" onClose={onClose} footer={footer}>
      {step === "email" ? (
        <Field label="Почта аккаунта">
          <Input
            type="email"
            autoFocus
            value={email}
            onChange={(event) => setEmail(event.target.value)}
            onKeyDown={onAddressKey}
          />
        </Field>
      ) : (
        <div className="col">
          <p className="small muted">
            Мы отправили 6-значный код на {email}. Он действует 30 минут.
          </p>
          <Field label="Код из письма">
            <CodeField
              autoFocus
              value={code}
              onChange={setCode}
              className="recovery-code"
              onKeyDown={(event) => {
                if (event.key === "Enter") event.preventDefault();
              }}
            />
          </Field>
          <Field label="Новый пароль" hint="Минимум 8 символов">
            <Input
              type="password"
              autoComplete="new-password"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") event.preventDefault();
              }}
            />
          </Field>
        </div>
      )}
    </Modal>
  );
}
