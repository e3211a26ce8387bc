// Finding players by name and asking them to be friends. Each distinct text
// is its own cached search; nothing is asked below two characters.
import { useState } from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import { useNavigate } from "react-router";
import { UserPlus } from "lucide-react";
import { queries } from "../../api/query-keys";
import type { UserCard } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { isolate } from "../../format/service-text";
import { Avatar, Button, Field, Input, Modal, ServiceText, WindowedList, errorText, toast } from "../../ui/kit";
import { clickable } from "../clickable";
import { paths } from "../paths";
import { ROW_HEIGHT, refreshFriendLists, requestSentTitle } from "./friend-lists";

export function AddFriendDialog({ onClose }: { onClose: () => void }) {
  const api = useAuthStore((s) => s.api);
  const navigate = useNavigate();
  const [text, setText] = useState("");
  const search = useQuery(queries.userSearch(api, text));
  const searched = text.trim().length >= 2;
  const results = searched ? search.data : undefined;

  const add = useMutation({
    mutationFn: (user: UserCard) => api.friends.add(user.username),
    onSuccess: (answer, user) => {
      toast.success(requestSentTitle(answer), "@" + isolate(user.username));
      refreshFriendLists();
    },
    onError: (failure) => toast.error("Не удалось отправить заявку", errorText(failure)),
  });

  const open = (user: UserCard) => {
    onClose();
    navigate(paths.profile(user.username));
  };

  return (
    <Modal title="Добавить друга" onClose={onClose}>
      <div className="col">
        <Field label="Имя пользователя или отображаемое имя">
          <Input
            autoFocus
            placeholder="Начните вводить имя…"
            value={text}
            onChange={(event) => setText(event.target.value)}
          />
        </Field>
        <WindowedList
          items={results ?? []}
          itemKey={(user) => user.id}
          estimate={ROW_HEIGHT}
          render={(user) => (
          <div className="friend-row">
            <Avatar name={user.display_name} src={user.avatar_url} />
            <div className="grow pointer" {...clickable(() => open(user))}>
              <div className="ellipsis semibold">
                <ServiceText text={user.display_name} />
              </div>
              <div className="small faint ellipsis">
                @<ServiceText text={user.username} />
              </div>
            </div>
            <Button size="sm" icon={<UserPlus size={14} />} onClick={() => add.mutate(user)}>
              Добавить
            </Button>
          </div>
          )}
        />
        {search.isSuccess && results?.length === 0 && <div className="small muted">Никого не нашли</div>}
      </div>
    </Modal>
  );
}
