import { PlaceholderPage } from "../placeholder-page";

export function NewsPage() {
  return <PlaceholderPage name="news" />;
}
