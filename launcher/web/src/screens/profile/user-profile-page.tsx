import { PlaceholderPage } from "../placeholder-page";

export function UserProfilePage() {
  return <PlaceholderPage name="profile" />;
}
