import { PlaceholderPage } from "../placeholder-page";

export function FriendsPage() {
  return <PlaceholderPage name="friends" />;
}
