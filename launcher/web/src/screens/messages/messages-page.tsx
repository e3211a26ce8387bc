// Direct messages: conversations and friends on the left, the open
// conversation (or a hint to pick one) on the right.
import { useQuery } from "@tanstack/react-query";
import { useNavigate, useParams } from "react-router";
import { MessageCircle } from "lucide-react";
import { queries } from "../../api/query-keys";
import type { Conversation, Friend } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { TEXT_LIMITS } from "../../format/service-text";
import { Avatar, EmptyState, ServiceText, WindowedList } from "../../ui/kit";
import { clickable } from "../clickable";
import { paths } from "../paths";
import { routeId } from "../route-id";
import { ChatThread } from "./chat-thread";
import { friendsWithoutConversation } from "./chat";

function itemClass(id: string, openId: string | undefined) {
  return id === openId ? "chat-item active" : "chat-item";
}

function ConversationItem({ conversation, openId }: { conversation: Conversation; openId: string | undefined }) {
  const navigate = useNavigate();
  const { user, unread } = conversation;
  return (
    <div className={itemClass(user.id, openId)} {...clickable(() => navigate(paths.messages(user.id)))}>
      <Avatar name={user.display_name} src={user.avatar_url} size={36} status={user.presence?.status ?? null} />
      <div className="grow">
        <div className="row between head">
          <b className="ellipsis">
            <ServiceText text={user.display_name} />
          </b>
          {unread > 0 && <span className="badge accent">{unread}</span>}
        </div>
        <div className="small faint ellipsis">
          <ServiceText text={conversation.last_message?.body} limit={TEXT_LIMITS.line} />
        </div>
      </div>
    </div>
  );
}

function FriendItem({ friend, openId }: { friend: Friend; openId: string | undefined }) {
  const navigate = useNavigate();
  return (
    <div className={itemClass(friend.id, openId)} {...clickable(() => navigate(paths.messages(friend.id)))}>
      <Avatar name={friend.display_name} src={friend.avatar_url} size={32} status={friend.presence?.status ?? null} />
      <div className="grow ellipsis">
        <ServiceText text={friend.display_name} />
      </div>
    </div>
  );
}

export function MessagesPage() {
  const api = useAuthStore((s) => s.api);
  const openId = routeId(useParams().userId);
  const conversations = useQuery(queries.conversations(api));
  const friends = useQuery(queries.friends(api));
  const others = friendsWithoutConversation(friends.data, conversations.data);

  return (
    <div className="chat">
      <div className="chat-list">
        <h3 className="title">Сообщения</h3>
        <WindowedList
          items={conversations.data ?? []}
          itemKey={(conversation) => conversation.user.id}
          estimate={60}
          render={(conversation) => <ConversationItem conversation={conversation} openId={openId} />}
        />
        {others.length > 0 && <div className="nav-label">Друзья</div>}
        <WindowedList
          items={others}
          itemKey={(friend) => friend.id}
          estimate={52}
          render={(friend) => <FriendItem friend={friend} openId={openId} />}
        />
      </div>
      {openId !== undefined ? (
        <ChatThread key={openId} userId={openId} />
      ) : (
        // Centred as one block in the tall column.
        <div className="center">
          <EmptyState icon={<MessageCircle size={40} />} title="Выберите диалог">
            Писать можно друзьям. Сообщения приходят мгновенно, даже когда вы в игре.
          </EmptyState>
        </div>
      )}
    </div>
  );
}
