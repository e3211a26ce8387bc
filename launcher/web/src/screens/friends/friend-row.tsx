// One friend: picture with presence, name and presence line, and the two
// actions (write, remove).
import { useMutation } from "@tanstack/react-query";
import { useNavigate } from "react-router";
import { MessageCircle, UserMinus } from "lucide-react";
import type { Friend } from "../../api/types";
import { presenceText, timeAgo } from "../../format/format";
import { isolate } from "../../format/service-text";
import { useAuthStore } from "../../stores/auth";
import { Avatar, IconButton, ServiceText } from "../../ui/kit";
import { clickable } from "../clickable";
import { paths } from "../paths";
import { refreshFriendLists } from "./friend-lists";

export function FriendRow({ friend }: { friend: Friend }) {
  const navigate = useNavigate();
  const presence = friend.presence ?? null;
  const line = presence ? presenceText(presence) : "Был(а) " + timeAgo(friend.last_seen_at);
  const lineClass = ["presence-text", presence ? presence.status : "faint", "small"].join(" ");

  // A failure is not reported; the list stays as it was.
  const removal = useMutation({
    mutationFn: () => useAuthStore.getState().api.friends.remove(friend.id),
    onSuccess: refreshFriendLists,
  });

  const remove = async () => {
    // A browser answers at once; the launcher's window asks in a native box
    // and answers with a promise of the choice.
    // eslint-disable-next-line @typescript-eslint/await-thenable -- see above
    const confirmed: unknown = await window.confirm("Удалить " + isolate(friend.display_name) + " из друзей?");
    if (confirmed === true) removal.mutate();
  };

  return (
    <div className="friend-row">
      <Avatar name={friend.display_name} src={friend.avatar_url} size={42} status={presence?.status ?? null} />
      <div className="grow pointer" {...clickable(() => navigate(paths.profile(friend.username)))}>
        <div className="ellipsis semibold">
          <ServiceText text={friend.display_name} />
        </div>
        <div className={lineClass + " ellipsis"}>{line}</div>
      </div>
      <IconButton label="Написать" size="sm" icon={<MessageCircle size={16} />} onClick={() => navigate(paths.messages(friend.id))} />
      <IconButton label="Удалить из друзей" size="sm" icon={<UserMinus size={16} />} onClick={() => void remove()} />
    </div>
  );
}
