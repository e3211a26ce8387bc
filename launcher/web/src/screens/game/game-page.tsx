import { PlaceholderPage } from "../placeholder-page";

export function GamePage() {
  return <PlaceholderPage name="game" />;
}
