// Builds the path of every route, so that screens never put paths together
// by hand. Values from the service are percent-encoded as one path segment.

const segment = (value: string | number) => encodeURIComponent(String(value));

export const paths = {
  store: () => "/",
  library: () => "/library",
  game: (slug: string) => "/games/" + segment(slug),
  friends: () => "/friends",
  messages: (userId?: string | number) => (userId === undefined ? "/messages" : "/messages/" + segment(userId)),
  news: (slug?: string) => (slug === undefined ? "/news" : "/news/" + segment(slug)),
  streams: () => "/streams",
  settings: () => "/settings",
  account: () => "/account",
  profile: (username: string) => "/u/" + segment(username),
};
