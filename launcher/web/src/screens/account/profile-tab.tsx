import { useMutation } from "@tanstack/react-query";
import { useRef, useState } from "react";
import { useNavigate } from "react-router";
import { ExternalLink, Upload } from "lucide-react";
import { formatDate } from "../../format/format";
import { useAuthStore } from "../../stores/auth";
import { errorText, toast } from "../../ui/toasts";
import { Avatar, Button, Field, Input, ServiceText, TextArea } from "../../ui/kit";
import { paths } from "../paths";

export function ProfileTab() {
  const user = useAuthStore((s) => s.user);
  const api = useAuthStore((s) => s.api);
  const setUser = useAuthStore((s) => s.setUser);
  const navigate = useNavigate();
  // Taken once, when the tab is shown; later changes of the record do not reach them.
  const [displayName, setDisplayName] = useState(user?.display_name ?? "");
  const [bio, setBio] = useState(user?.bio ?? "");
  const chooser = useRef<HTMLInputElement>(null);
  const save = useMutation({
    mutationFn: () => api.users.update({ display_name: displayName, bio }),
    onSuccess: (saved) => {
      setUser(saved);
      toast.success("Профиль сохранён");
    },
    onError: (failure) => toast.error("Не удалось сохранить", errorText(failure)),
  });
  const upload = useMutation({
    mutationFn: (file: File) => api.users.uploadAvatar(file),
    onSuccess: setUser,
    onError: (failure) => toast.error("Аватар не загружен", errorText(failure)),
  });

  if (!user) return null;

  return (
    <div className="card col gap-l profile-tab">
      <div className="row">
        <Avatar name={user.display_name} src={user.avatar_url ?? undefined} size={80} />
        <div className="col gap-s">
          <div className="name">
            <ServiceText text={user.display_name} />
          </div>
          <div className="small muted">
            @<ServiceText text={user.username} /> · <ServiceText text={user.email} /> · с нами с {formatDate(user.created_at)}
          </div>
          <div className="row gap-s">
            <Button size="sm" icon={<Upload size={14} />} onClick={() => chooser.current?.click()}>
              Сменить аватар
            </Button>
            <Button
              size="sm"
              variant="ghost"
              icon={<ExternalLink size={14} />}
              onClick={() => navigate(paths.profile(user.username))}
            >
              Как видят другие
            </Button>
            <input
              ref={chooser}
              type="file"
              accept="image/png,image/jpeg,image/webp"
              hidden
              aria-label="Файл аватара"
              onChange={(event) => {
                const file = event.target.files?.[0];
                event.target.value = "";
                if (file) upload.mutate(file);
              }}
            />
          </div>
        </div>
      </div>
      <Field label="Отображаемое имя">
        <Input maxLength={40} value={displayName} onChange={(event) => setDisplayName(event.target.value)} />
      </Field>
      <Field label="О себе">
        <TextArea
          maxLength={500}
          placeholder="Пара слов о себе — видно в профиле"
          value={bio}
          onChange={(event) => setBio(event.target.value)}
        />
      </Field>
      <div>
        <Button variant="primary" loading={save.isPending} onClick={() => save.mutate()}>
          Сохранить
        </Button>
      </div>
    </div>
  );
}
