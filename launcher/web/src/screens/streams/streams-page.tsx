import { PlaceholderPage } from "../placeholder-page";

export function StreamsPage() {
  return <PlaceholderPage name="streams" />;
}
