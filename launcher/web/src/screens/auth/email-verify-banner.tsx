// Stays at the top of the shell while the account's address is unconfirmed.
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
  const [busy, setBusy] = useState(false);

  if (!user || user.email_verified === true) return null;

  const confirm = async () => {
    setBusy(true);
    try {
      await api.auth.verifyEmail(code);
      setUser(await api.users.me());
      toast.success("Почта подтверждена", "Теперь можно запускать игры");
    } catch (failure) {
      toast.error("Код не подошёл", errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const resend = async () => {
    try {
      await api.auth.resendVerification();
      toast("Новый код отправлен");
    } catch (failure) {
      toast.error("Ошибка", errorText(failure));
    }
  };

  return (
    <div
      className="update-banner row between wrap"
      style={{ borderColor: "rgba(255,201,77,.35)", background: "rgba(255,201,77,.07)" }}
    >
      <div>
        <MailCheck size={16} color="var(--yellow)" style={{ verticalAlign: "-3px" }} /> Подтвердите почту <ServiceText text={user.email} />{" "}
        — введите код из письма
      </div>
      <div className="row gap-s">
        <CodeField
          aria-label="Код из письма"
          placeholder="000000"
          value={code}
          onChange={setCode}
          // The indent balances the spacing after the last digit.
          style={{ width: 120, height: 32, letterSpacing: "0.25em", textIndent: "0.25em" }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && code.length === 6) void confirm();
          }}
        />
        <Button size="sm" variant="primary" loading={busy} disabled={code.length !== 6} onClick={() => void confirm()}>
          Подтвердить
        </Button>
        <Button size="sm" variant="ghost" onClick={() => void resend()}>
          Отправить снова
        </Button>
      </div>
    </div>
  );
}
