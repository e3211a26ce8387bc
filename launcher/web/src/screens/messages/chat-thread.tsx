// One open conversation: the peer, the messages oldest first, and the box
// to write. Made anew for each peer, so the typed text never carries over.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import { Send } from "lucide-react";
import { queries, queryKeys } from "../../api/query-keys";
import { queryClient } from "../../api/query-client";
import { presenceText } from "../../format/format";
import { TEXT_LIMITS, isolate } from "../../format/service-text";
import { useAuthStore } from "../../stores/auth";
import { appendToHistory } from "../../stores/message-history";
import { Avatar, Button, Input, ServiceText, errorText, toast, useInSteps } from "../../ui/kit";
import { MESSAGE_LIMIT, hasUnreadFrom, messageTime } from "./chat";

// The newest messages drawn at first, and how many earlier ones each press
// of "Показать более ранние" adds above them.
const MESSAGES_FIRST = 100;
const MESSAGES_STEP = 100;

export function ChatThread({ userId }: { userId: string }) {
  const api = useAuthStore((s) => s.api);
  const ownId = useAuthStore((s) => s.user?.id);
  const friends = useQuery(queries.friends(api));
  const history = useQuery(queries.messages(api, userId));
  const [text, setText] = useState("");
  // Set at once, before the next key press can be handled, so that Enter
  // while a send is under way sends nothing more.
  const sending = useRef(false);
  const marker = useRef<HTMLDivElement>(null);
  const peer = friends.data?.find((f) => f.id === userId);
  const all = history.data ?? [];
  const steps = useInSteps(all.length, MESSAGES_FIRST, MESSAGES_STEP);

  // A failed mark is not reported: the next look at the thread tries again.
  const { mutate: markRead } = useMutation({
    mutationFn: (peerId: string) => api.messages.markRead(peerId),
    onSuccess: () => void queryClient.invalidateQueries({ queryKey: queryKeys.conversations() }),
  });
  const sendMessage = useMutation({
    mutationFn: (body: string) => api.messages.send(userId, body),
    onSuccess: (stored) => {
      appendToHistory(queryClient, userId, stored);
      setText("");
    },
    onError: (failure) => toast.error("Сообщение не отправлено", errorText(failure)),
    onSettled: () => {
      sending.current = false;
    },
  });

  useEffect(() => {
    marker.current?.scrollIntoView?.({ block: "end" });
    if (!hasUnreadFrom(history.data, userId)) return;
    markRead(userId);
  }, [history.data, userId, api, markRead]);

  const send = () => {
    const body = text.trim();
    if (sending.current || body === "") return;
    sending.current = true;
    sendMessage.mutate(body);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    send();
  };

  return (
    <div className="chat-thread">
      <div className="chat-head row">
        {peer && <Avatar name={peer.display_name} src={peer.avatar_url} size={36} status={peer.presence?.status ?? null} />}
        <div className="grow">
          <div className="ellipsis bold">
            {peer ? <ServiceText text={peer.display_name} /> : "…"}
          </div>
          <div className="small faint ellipsis">{peer ? presenceText(peer.presence) : ""}</div>
        </div>
      </div>
      <div className="chat-messages">
        {history.isSuccess && history.data.length === 0 ? (
          <div className="center muted none">
            Напишите первое сообщение 👋
          </div>
        ) : (
          <>
          {steps.rest > 0 && (
            <Button size="sm" variant="ghost" className="self-center" onClick={steps.more}>
              Показать более ранние ({steps.rest})
            </Button>
          )}
          {/* The newest messages, oldest first. */}
          {all.slice(all.length - steps.shown).map((message) => {
            const mine = message.sender_id === ownId;
            return (
              <div key={message.id} className={mine ? "bubble mine" : "bubble"}>
                <ServiceText text={message.body} limit={TEXT_LIMITS.paragraph} />
                <span className="time">
                  {messageTime(message.created_at)}
                  {mine && message.read_at ? " · прочитано" : ""}
                </span>
              </div>
            );
          })}
          </>
        )}
        <div ref={marker} />
      </div>
      <div className="chat-input">
        <Input
          className="grow"
          value={text}
          maxLength={MESSAGE_LIMIT}
          placeholder={peer ? "Сообщение для " + isolate(peer.display_name) : "Сообщение"}
          aria-label="Сообщение"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <Button variant="primary" icon={<Send size={16} />} aria-label="Отправить" loading={sendMessage.isPending} onClick={send} />
      </div>
    </div>
  );
}
