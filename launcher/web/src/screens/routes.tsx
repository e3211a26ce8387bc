// The routes of the signed-in shell. Each page is its own module; a path
// that no route matches is replaced by the store page without a history entry.
import { Navigate, Route, Routes } from "react-router";
import { AccountPage } from "./account/account-page";
import { FriendsPage } from "./friends/friends-page";
import { GamePage } from "./game/game-page";
import { LibraryPage } from "./library/library-page";
import { MessagesPage } from "./messages/messages-page";
import { NewsPage } from "./news/news-page";
import { UserProfilePage } from "./profile/user-profile-page";
import { SettingsPage } from "./settings/settings-page";
import { StorePage } from "./store/store-page";
import { StreamsPage } from "./streams/streams-page";

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<StorePage />} />
      <Route path="/library" element={<LibraryPage />} />
      <Route path="/games/:slug" element={<GamePage />} />
      <Route path="/friends" element={<FriendsPage />} />
      <Route path="/messages" element={<MessagesPage />} />
      <Route path="/messages/:userId" element={<MessagesPage />} />
      <Route path="/news" element={<NewsPage />} />
      <Route path="/news/:slug" element={<NewsPage />} />
      <Route path="/streams" element={<StreamsPage />} />
      <Route path="/settings" element={<SettingsPage />} />
      <Route path="/account" element={<AccountPage />} />
      <Route path="/u/:username" element={<UserProfilePage />} />
      <Route path="*" element={<Navigate to="/" replace />} />
    </Routes>
  );
}
