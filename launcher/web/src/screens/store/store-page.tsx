import { PlaceholderPage } from "../placeholder-page";

export function StorePage() {
  return <PlaceholderPage name="store" />;
}
