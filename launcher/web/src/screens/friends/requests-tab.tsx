// Pending friend requests: incoming ones to accept or decline, outgoing
// ones to withdraw. These actions report nothing; a success refreshes both
// lists, a failure leaves them as they were.
import { useMutation } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { Check, X } from "lucide-react";
import type { FriendRequest, FriendRequests } from "../../api/types";
import { timeAgo } from "../../format/format";
import { useAuthStore } from "../../stores/auth";
import { Avatar, Button, ServiceText, WindowedList } from "../../ui/kit";
import { ROW_HEIGHT, refreshFriendLists } from "./friend-lists";

function NoneLine({ children }: { children: string }) {
  return (
    <div className="small muted none">
      {children}
    </div>
  );
}

function RequestLine({ request, detail, children }: { request: FriendRequest; detail: ReactNode; children: ReactNode }) {
  return (
    <div className="friend-row">
      <Avatar name={request.display_name} src={request.avatar_url} />
      <div className="grow">
        <div className="ellipsis semibold">
          <ServiceText text={request.display_name} />
        </div>
        <div className="small faint ellipsis">{detail}</div>
      </div>
      {children}
    </div>
  );
}

export function RequestsTab({ requests }: { requests: FriendRequests | undefined }) {
  const api = useAuthStore((s) => s.api);
  // A failure is silent by design; the next refresh shows the true state.
  const { mutate: settle } = useMutation({ mutationFn: (call: () => Promise<void>) => call(), onSuccess: refreshFriendLists });
  const incoming = requests?.incoming ?? [];
  const outgoing = requests?.outgoing ?? [];
  return (
    <div className="col gap-l">
      <div className="card friends-card">
        <div className="nav-label">Входящие</div>
        {incoming.length === 0 && <NoneLine>Нет новых заявок</NoneLine>}
        <WindowedList
          items={incoming}
          itemKey={(request) => request.id}
          estimate={ROW_HEIGHT}
          render={(request) => (
          <RequestLine
            request={request}
            detail={
              <>
                @<ServiceText text={request.username} /> · {timeAgo(request.created_at)}
              </>
            }
          >
            <Button variant="green" size="sm" icon={<Check size={14} />} onClick={() => settle(() => api.friends.accept(request.id))}>
              Принять
            </Button>
            <Button
              variant="ghost"
              size="sm"
              icon={<X size={14} />}
              aria-label="Отклонить"
              onClick={() => settle(() => api.friends.decline(request.id))}
            />
          </RequestLine>
          )}
        />
      </div>
      <div className="card friends-card">
        <div className="nav-label">Исходящие</div>
        {outgoing.length === 0 && <NoneLine>Нет отправленных заявок</NoneLine>}
        <WindowedList
          items={outgoing}
          itemKey={(request) => request.id}
          estimate={ROW_HEIGHT}
          render={(request) => (
            <RequestLine request={request} detail="Ожидает ответа">
              <Button variant="ghost" size="sm" onClick={() => settle(() => api.friends.decline(request.id))}>
                Отменить
              </Button>
            </RequestLine>
          )}
        />
      </div>
    </div>
  );
}
