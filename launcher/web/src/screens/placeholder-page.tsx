// An empty page for a route whose screen is still to come.
export function PlaceholderPage({ name }: { name: string }) {
  return <div className="page" data-placeholder={name} />;
}
