// Stays at the top of the shell while the account's address is unconfirmed.
import { useMutation } from "@tanstack/react-query";
import { useState } from "react";
import { MailCheck } from "lucide-react";
import { useAuthStore } from "../../stores/auth";
import { errorText, toast } from "../../ui/toasts";
import { Button, ServiceText } from "../../ui/kit";
import { CodeField } from "./code-field";

export function EmailVerifyBanner() {
  const user = useAuthStore((s) => s.user);
  const api = useAuthStore((s) => s.api);
  const setUser = useAuthStore((s) => s.setUser);
  const [code, setCode] = useState("");
  const confirm = useMutation({
    mutationFn: async () => {
      await api.auth.verifyEmail(code);
      setUser(await api.users.me());
    },
    onSuccess: () => toast.success("Почта подтверждена", "Теперь можно запускать игры"),
    onError: (failure) => toast.error("Код не подошёл", errorText(failure)),
  });
  const resend = useMutation({
    mutationFn: () => api.auth.resendVerification(),
    onSuccess: () => toast("Новый код отправлен"),
    onError: (failure) => toast.error("Ошибка", errorText(failure)),
  });

  if (!user || user.email_verified === true) return null;

  return (
    <div className="update-banner row between wrap verify-banner">
      <div>
        <MailCheck size={16} color="var(--yellow)" className="mail-icon" /> Подтвердите почту <ServiceText text={user.email} />{" "}
        — введите код из письма
      </div>
      <div className="row gap-s">
        <CodeField
          aria-label="Код из письма"
          placeholder="000000"
          value={code}
          onChange={setCode}
          className="verify-code"
          onKeyDown={(event) => {
            if (event.key === "Enter" && code.length === 6) confirm.mutate();
          }}
        />
        <Button size="sm" variant="primary" loading={confirm.isPending} disabled={code.length !== 6} onClick={() => confirm.mutate()}>
          Подтвердить
        </Button>
        <Button size="sm" variant="ghost" onClick={() => resend.mutate()}>
          Отправить снова
        </Button>
      </div>
    </div>
  );
}
