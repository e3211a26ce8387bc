import { Copy } from "lucide-react";
import { useAuthStore } from "../../stores/auth";
import { toast } from "../../ui/toasts";
import { Button, Input } from "../../ui/kit";

export function InviteTab() {
  const api = useAuthStore((s) => s.api);
  const address = api.content.launcherDownloadUrl();

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(address);
      toast.success("Ссылка скопирована");
    } catch {
      // A clipboard that refuses is not reported.
    }
  };

  return (
    <div className="card col">
      <h3>Позовите друзей</h3>
      <p className="small muted">Ссылка всегда ведёт на последнюю версию лаунчера Quarvel.</p>
      <div className="row">
        <Input className="mono" readOnly value={address} aria-label="Ссылка на лаунчер" />
        <Button icon={<Copy size={15} />} onClick={() => void copy()}>
          Копировать
        </Button>
      </div>
    </div>
  );
}
