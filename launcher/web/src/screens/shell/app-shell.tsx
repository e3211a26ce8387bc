// The signed-in layout: title bar, sidebar with navigation, counters,
// downloads and the account block, the banners and the current page.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { useLocation, useNavigate } from "react-router";
import { LibraryBig, MessageCircle, Newspaper, Settings, Store, Tv, Users } from "lucide-react";
import { queries } from "../../api/query-keys";
import { useAuthStore } from "../../stores/auth";
import { useNativeGames } from "../../stores/games";
import { useRealtime } from "../../stores/use-realtime";
import { Avatar, ServiceText } from "../../ui/kit";
import { EmailVerifyBanner } from "../auth/email-verify-banner";
import { clickable } from "../clickable";
import { DownloadsWidget } from "../downloads/downloads-widget";
import { paths } from "../paths";
import { incomingCount, unreadTotal } from "./counters";
import { NavItem } from "./nav-item";
import { TitleBar } from "./title-bar";
import { UpdateBanner } from "./update-banner";
import { useLauncherUpdate } from "./use-launcher-update";

function AccountBlock() {
  const user = useAuthStore((s) => s.user);
  const navigate = useNavigate();
  if (!user) return null;
  const open = () => navigate(paths.account());
  return (
    <div className="me" title="Аккаунт" {...clickable(open)}>
      <Avatar name={user.display_name} src={user.avatar_url ?? undefined} size={38} status="online" />
      <div className="col grow gap-0">
        <div className="ellipsis bold">
          <ServiceText text={user.display_name} />
        </div>
        <div className="small faint ellipsis">
          @<ServiceText text={user.username} />
        </div>
      </div>
    </div>
  );
}

// The main area scrolls, not the window, so the browser keeps its position
// from page to page: every move to another page starts at the top.
function useTopOnNavigation() {
  const main = useRef<HTMLElement>(null);
  const { pathname } = useLocation();
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [pathname]);
  return main;
}

export function AppShell({ children }: { children: ReactNode }) {
  const api = useAuthStore((s) => s.api);
  // The signed-in layout's subscriptions: the service's live channel, and
  // the host's game events with the lists of installed and running games.
  useRealtime();
  useNativeGames();
  const update = useLauncherUpdate();
  const conversations = useQuery({ ...queries.conversations(api), refetchInterval: 60_000 });
  const requests = useQuery({ ...queries.friendRequests(api), refetchInterval: 120_000 });
  const icon = { size: 18 };
  const main = useTopOnNavigation();

  return (
    <div className="shell">
      <TitleBar />
      <aside className="sidebar">
        <NavItem to={paths.store()} icon={<Store {...icon} />} label="Магазин" />
        <NavItem to={paths.library()} icon={<LibraryBig {...icon} />} label="Библиотека" />
        <div className="nav-label">Сообщество</div>
        <NavItem
          to={paths.friends()}
          icon={<Users {...icon} />}
          label="Друзья"
          count={incomingCount(requests.data)}
        />
        <NavItem
          to={paths.messages()}
          icon={<MessageCircle {...icon} />}
          label="Сообщения"
          count={unreadTotal(conversations.data)}
        />
        <NavItem to={paths.news()} icon={<Newspaper {...icon} />} label="Новости и события" />
        <NavItem to={paths.streams()} icon={<Tv {...icon} />} label="Стримы" />
        <div className="nav-label">Прочее</div>
        <NavItem to={paths.settings()} icon={<Settings {...icon} />} label="Настройки" />
        <div className="spacer" />
        <DownloadsWidget />
        <AccountBlock />
      </aside>
      <main className="main" ref={main}>
        <EmailVerifyBanner />
        {update && <UpdateBanner offer={update} />}
        {children}
      </main>
    </div>
  );
}
