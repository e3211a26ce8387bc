// Another player's public profile: name, join date, about text, games and
// latest achievements, with one action: write to a friend, or ask to be one.
// The user's own profile shows no action and no presence.
import { useMutation, useQuery } from "@tanstack/react-query";
import { useNavigate, useParams } from "react-router";
import { MessageCircle, Trophy, UserPlus } from "lucide-react";
import { queries, queryKeys } from "../../api/query-keys";
import type { Friend, PublicProfile } from "../../api/types";
import { queryClient } from "../../api/query-client";
import { formatDate, presenceText } from "../../format/format";
import { TEXT_LIMITS } from "../../format/service-text";
import { useAuthStore } from "../../stores/auth";
import { Avatar, Button, EmptyState, GameTile, LoadingState, ServiceText, WindowedGrid, errorText, tileHeight, toast } from "../../ui/kit";
import { requestSentTitle } from "../friends/friend-lists";
import { paths } from "../paths";
import { routeId } from "../route-id";

function ProfileAction({ profile, friend }: { profile: PublicProfile; friend: Friend | undefined }) {
  const api = useAuthStore((s) => s.api);
  const navigate = useNavigate();
  const add = useMutation({
    mutationFn: () => api.friends.add(profile.username),
    onSuccess: (answer) => {
      toast.success(requestSentTitle(answer));
      void queryClient.invalidateQueries({ queryKey: queryKeys.friends() });
    },
    onError: (failure) => toast.error("Не удалось", errorText(failure)),
  });
  if (friend) {
    return (
      <Button variant="primary" icon={<MessageCircle size={16} />} onClick={() => navigate(paths.messages(profile.id))}>
        Написать
      </Button>
    );
  }
  return (
    <Button variant="primary" icon={<UserPlus size={16} />} onClick={() => add.mutate()}>
      Добавить в друзья
    </Button>
  );
}

function ProfileView({ profile }: { profile: PublicProfile }) {
  const api = useAuthStore((s) => s.api);
  const ownId = useAuthStore((s) => s.user?.id);
  const navigate = useNavigate();
  const friends = useQuery(queries.friends(api));
  const friend = friends.data?.find((f) => f.id === profile.id);
  const own = profile.id === ownId;
  const dot = friend && !own ? { status: friend.presence?.status ?? null } : {};
  const { games, achievements } = profile;

  return (
    <div className="page profile-page">
      <div className="card row profile-head">
        <Avatar name={profile.display_name} src={profile.avatar_url} size={96} {...dot} />
        <div className="col grow gap-s">
          <h1 className="clamp-2">
            <ServiceText text={profile.display_name} />
          </h1>
          <div className="muted">
            @<ServiceText text={profile.username} />
            {" · с нами с " + formatDate(profile.created_at)}
            {friend && !own ? " · " + presenceText(friend.presence) : ""}
          </div>
          {profile.bio ? (
            <p className="about whole-text">
              <ServiceText text={profile.bio} limit={TEXT_LIMITS.paragraph} />
            </p>
          ) : null}
        </div>
        {!own && (
          <div className="col">
            <ProfileAction profile={profile} friend={friend} />
          </div>
        )}
      </div>

      <div className="section-title">
        <h2>{"Игры · " + games.length}</h2>
      </div>
      {games.length > 0 ? (
        <WindowedGrid
          className="grid-cards min-170"
          min={170}
          items={games}
          itemKey={(game) => game.slug}
          height={tileHeight}
          render={(game) => <GameTile title={game.title} cover={game.cover_url} onClick={() => navigate(paths.game(game.slug))} />}
        />
      ) : (
        <p className="muted">Библиотека пока пуста.</p>
      )}

      <div className="section-title">
        <h2>Последние достижения</h2>
      </div>
      {achievements.length === 0 ? (
        <div className="grid-cards min-260">
          <span className="muted">Пока нет достижений.</span>
        </div>
      ) : (
        <WindowedGrid
          className="grid-cards min-260"
          min={260}
          items={achievements}
          itemKey={(achievement) => achievement.game + "/" + achievement.key}
          height={() => 66}
          render={(achievement) => (
          <div className="achievement">
            <div className="icon center">
              {achievement.icon_url ? <img src={achievement.icon_url} alt="" /> : <Trophy size={20} color="var(--yellow)" />}
            </div>
            <div className="grow">
              <div className="ellipsis semibold">
                <ServiceText text={achievement.title} />
              </div>
              <div className="small faint">{formatDate(achievement.unlocked_at)}</div>
            </div>
          </div>
          )}
        />
      )}
    </div>
  );
}

export function UserProfilePage() {
  const api = useAuthStore((s) => s.api);
  const username = routeId(useParams().username);
  const profile = useQuery({ ...queries.profile(api, username ?? ""), enabled: username !== undefined });
  if (profile.isLoading) return <LoadingState />;
  if (!profile.data) return <EmptyState title="Игрок не найден" />;
  return <ProfileView profile={profile.data} />;
}
