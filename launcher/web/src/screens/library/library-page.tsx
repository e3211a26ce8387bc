import { PlaceholderPage } from "../placeholder-page";

export function LibraryPage() {
  return <PlaceholderPage name="library" />;
}
