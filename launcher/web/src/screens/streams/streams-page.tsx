// Live broadcasts of the studio's games as the service lists them, each
// playable inside the launcher through Twitch's embeddable player.
import { useQuery } from "@tanstack/react-query";
import { ExternalLink, Eye, Tv } from "lucide-react";
import { useState } from "react";
import { queries } from "../../api/query-keys";
import type { Stream } from "../../api/types";
import { useAuthStore } from "../../stores/auth";
import { Button, EmptyState, LoadingState, Modal, ServiceText, WindowedGrid } from "../../ui/kit";
import { clickable } from "../clickable";
import { openWebAddress } from "../web-address";
import { playerAddress } from "./player-address";

const REFETCH_MS = 120_000;
// The player may run scripts, keep its own origin, open Twitch in a new
// window and go full screen, but never navigate the launcher's page.
const PLAYER_SANDBOX = "allow-scripts allow-same-origin allow-popups allow-presentation";

function StreamCard({ stream, onSelect }: { stream: Stream; onSelect: () => void }) {
  return (
    <article className="card flat hover stream-card" {...clickable(onSelect)}>
      <div className="thumb">
        <img src={stream.thumbnail_url} alt="" loading="lazy" />
        <span className="badge red live">LIVE</span>
        <span className="badge viewers">
          <Eye size={11} /> {stream.viewer_count}
        </span>
      </div>
      <div className="col gap-s body">
        <b className="ellipsis">
          <ServiceText text={stream.title} />
        </b>
        <span className="small muted">
          <ServiceText text={stream.user_name} /> · <ServiceText text={stream.game.title} />
        </span>
      </div>
    </article>
  );
}

function Player({ stream, onClose }: { stream: Stream; onClose: () => void }) {
  return (
    <Modal
      wide
      title={<ServiceText text={stream.user_name} />}
      onClose={onClose}
      footer={
        <Button icon={<ExternalLink size={16} />} onClick={() => openWebAddress(stream.url)}>
          Открыть на Twitch
        </Button>
      }
    >
      <iframe
        className="player"
        title="twitch"
        src={playerAddress(stream.user_login, window.location.hostname)}
        sandbox={PLAYER_SANDBOX}
        referrerPolicy="strict-origin-when-cross-origin"
        allow="autoplay; fullscreen"
        allowFullScreen
      />
    </Modal>
  );
}

export function StreamsPage() {
  const api = useAuthStore((s) => s.api);
  // The record as it was when chosen: later refetches leave the player alone.
  const [selected, setSelected] = useState<Stream | null>(null);
  const answer = useQuery({ ...queries.streams(api), refetchInterval: REFETCH_MS });
  if (answer.isLoading) return <LoadingState />;

  const list = answer.data?.enabled ? answer.data.streams : null;
  return (
    <div className="page">
      <h1 className="page-head">Стримы</h1>
      {list && list.length === 0 && (
        <EmptyState icon={<Tv size={40} />} title="Сейчас никто не стримит">
          Начните трансляцию на Twitch в категории нашей игры — и она появится здесь.
        </EmptyState>
      )}
      {list && list.length > 0 && (
        <WindowedGrid
          className="grid-cards min-300"
          min={300}
          items={list}
          itemKey={(stream) => stream.user_login}
          height={(width) => (width * 9) / 16 + 80}
          render={(stream) => <StreamCard stream={stream} onSelect={() => setSelected(stream)} />}
        />
      )}
      {!list && (
        <EmptyState icon={<Tv size={40} />} title="Трансляции скоро появятся">
          Здесь будут прямые эфиры по играм студии с Twitch.
        </EmptyState>
      )}
      {selected && <Player stream={selected} onClose={() => setSelected(null)} />}
    </div>
  );
}
