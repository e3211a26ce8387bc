// The friends page: friends grouped by presence, pending requests in both
// directions, and the dialog that finds players to add.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { UserPlus, Users } from "lucide-react";
import { queries } from "../../api/query-keys";
import type { Friend } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { Button, EmptyState, LoadingState, Tabs, WindowedList } from "../../ui/kit";
import { AddFriendDialog } from "./add-friend-dialog";
import { ROW_HEIGHT, friendEntries } from "./friend-lists";
import { FriendRow } from "./friend-row";
import { RequestsTab } from "./requests-tab";

type Tab = "friends" | "requests";

function FriendsTab({ friends, loading }: { friends: Friend[] | undefined; loading: boolean }) {
  if (loading) return <LoadingState />;
  if (!friends || friends.length === 0) {
    return (
      <EmptyState icon={<Users size={40} />} title="Пока нет друзей">
        Найдите друзей по имени пользователя и играйте вместе.
      </EmptyState>
    );
  }
  return (
    <div className="card friends-card">
      <WindowedList
        items={friendEntries(friends)}
        itemKey={(entry) => (entry.kind === "label" ? "label:" + entry.text : entry.friend.id)}
        estimate={ROW_HEIGHT}
        render={(entry) => (entry.kind === "label" ? <div className="nav-label">{entry.text}</div> : <FriendRow friend={entry.friend} />)}
      />
    </div>
  );
}

export function FriendsPage() {
  const api = useAuthStore((s) => s.api);
  const [tab, setTab] = useState<Tab>("friends");
  const [adding, setAdding] = useState(false);
  const friends = useQuery({ ...queries.friends(api), refetchInterval: 60_000 });
  const requests = useQuery(queries.friendRequests(api));

  return (
    <div className="page friends-page">
      <div className="row between page-head">
        <h1>Друзья</h1>
        <div className="row">
          <Tabs
            value={tab}
            onChange={setTab}
            items={[
              { value: "friends", label: "Друзья (" + (friends.data?.length ?? 0) + ")" },
              { value: "requests", label: "Заявки (" + (requests.data?.incoming.length ?? 0) + ")" },
            ]}
          />
          <Button variant="primary" icon={<UserPlus size={16} />} onClick={() => setAdding(true)}>
            Добавить
          </Button>
        </div>
      </div>
      {tab === "friends" ? (
        <FriendsTab friends={friends.data} loading={friends.isLoading} />
      ) : (
        <RequestsTab requests={requests.data} />
      )}
      {adding && <AddFriendDialog onClose={() => setAdding(false)} />}
    </div>
  );
}
