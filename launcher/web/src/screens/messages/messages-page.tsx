import { PlaceholderPage } from "../placeholder-page";

export function MessagesPage() {
  return <PlaceholderPage name="messages" />;
}
