// The online service's records as the front end reads them, the bodies it
// sends, and the messages of the real-time channel. Types only: the demo
// service imports this file too, outside any browser.

// A date-time text that Date parsing reads.
export type Timestamp = string;

// Every error answer of the service.
export interface ErrorBody {
  error: string;
  message: string;
}

// ---- Accounts and users ----

export type Role = "user" | "developer" | "admin" | (string & {});

// The signed-in user.
export interface Account {
  id: string;
  username: string;
  display_name: string;
  email: string;
  avatar_url: string | null;
  bio: string | null;
  created_at: Timestamp;
  email_verified: boolean;
  // False for accounts created through Google or Discord.
  has_password: boolean;
  role: Role;
}

export interface TokenAnswer {
  access_token: string;
  // When present it replaces the stored refresh token.
  refresh_token?: string | null;
  user: Account;
}

export interface UserCard {
  id: string;
  username: string;
  display_name: string;
  avatar_url: string | null;
}

export type PresenceStatus = "online" | "away" | "in_game";

export interface Presence {
  status: PresenceStatus;
  // The game's slug, shown when "game_title" is missing.
  game?: string | null;
  game_title?: string | null;
  details?: string | null;
}

export interface Friend extends UserCard {
  // Null while the friend is offline.
  presence: Presence | null;
  last_seen_at: Timestamp | null;
}

export interface FriendRequest {
  // The request's own identifier, not the user's.
  id: string;
  username: string;
  display_name: string;
  avatar_url: string | null;
  created_at: Timestamp;
}

export interface FriendRequests {
  incoming: FriendRequest[];
  outgoing: FriendRequest[];
}

// "accepted" when the two are now friends; any other value: a request was sent.
export interface FriendAddAnswer {
  status: "accepted" | "pending" | (string & {});
}

export interface Session {
  id: string;
  client: "launcher" | "studio" | (string & {});
  ip: string | null;
  last_used_at: Timestamp;
  created_at: Timestamp;
}

export interface ProfileGame {
  slug: string;
  title: string;
  cover_url: string | null;
}

// "game" and "key" together are unique.
export interface ProfileAchievement {
  game: string;
  key: string;
  title: string;
  icon_url: string | null;
  unlocked_at: Timestamp;
}

export interface PublicProfile extends UserCard {
  created_at: Timestamp;
  bio: string | null;
  games: ProfileGame[];
  achievements: ProfileAchievement[];
}

// ---- Games ----

export interface GameSummary {
  id: string;
  slug: string;
  title: string;
  tagline: string | null;
  cover_url: string | null;
  hero_url: string | null;
  owned: boolean;
  is_free: boolean;
  // Null: the price is not known yet ("coming soon").
  price_kopecks: number | null;
  multiplayer: boolean;
}

export interface Achievement {
  // Unique within the game.
  key: string;
  title: string;
  description: string;
  icon_url: string | null;
  points: number;
  // Null while locked.
  unlocked_at: Timestamp | null;
}

export interface Build {
  version: string;
  // Install size in bytes.
  size: number;
  changelog: string | null;
  published_at: Timestamp;
}

export interface Branch {
  // "stable" is the default branch.
  name: string;
  // Null while nothing is published on the branch.
  build: Build | null;
}

export interface Game extends Omit<GameSummary, "id"> {
  tags: string[];
  // The user is a tester of this game.
  tester: boolean;
  description: string | null;
  screenshots: string[];
  achievements: Achievement[];
  branches: Branch[];
}

export interface LibraryGame {
  id: string;
  slug: string;
  title: string;
  cover_url: string | null;
  branches: { name: string; build: { version: string } | null }[];
}

export interface LaunchTicket {
  // Opaque; handed to the game untouched.
  ticket: string;
  // The service address that the game shall use.
  api_url: string;
}

export interface ManifestFile {
  path: string;
  size: number;
  sha256: string;
}

export interface ManifestCdn {
  base: string;
  query: string;
  expires: number | string;
}

// A branch's release manifest, passed to the host's install untouched.
export interface Manifest {
  game: string;
  branch: string;
  build_id: string;
  version: string;
  executable: string;
  args: string[];
  total_size: number;
  files: ManifestFile[];
  cdn?: ManifestCdn;
  signature?: string;
}

// One key of the platform key set; "x" is the public key.
export interface Jwk {
  kty?: string;
  crv?: string;
  kid?: string;
  x: string;
}

export interface KeySet {
  keys: Jwk[];
}

// ---- Direct messages ----

export interface Message {
  id: string;
  sender_id: string;
  recipient_id: string;
  body: string;
  created_at: Timestamp;
  // Null while unread.
  read_at: Timestamp | null;
}

export interface Conversation {
  user: UserCard & { presence: Presence | null };
  // Unread messages from that user.
  unread: number;
  last_message: { body: string } | null;
}

// ---- Content ----

export interface GameTitle {
  title: string;
}

export interface NewsTeaser {
  id: string;
  slug: string;
  title: string;
  summary: string | null;
  cover_url: string | null;
  pinned: boolean;
  game: GameTitle | null;
  published_at: Timestamp;
}

export interface NewsArticle {
  title: string;
  cover_url: string | null;
  game: GameTitle | null;
  published_at: Timestamp;
  // Markdown.
  body: string;
}

// A studio event (named so to keep clear of the DOM's Event).
export interface ServiceEvent {
  id: string;
  title: string;
  description: string | null;
  // The page opened by "Подробнее".
  url: string | null;
  starts_at: Timestamp;
  ends_at: Timestamp;
  game: GameTitle | null;
}

export interface Stream {
  // The streaming service's channel name, unique in the list.
  user_login: string;
  user_name: string;
  title: string;
  thumbnail_url: string;
  viewer_count: number;
  url: string;
  game: GameTitle;
}

export interface StreamList {
  // The stream listing is switched on.
  enabled: boolean;
  streams: Stream[];
}

export interface ProviderList {
  providers: string[];
}

// The update description that the launcher's updater reads.
export interface LauncherUpdate {
  version: string;
  url: string;
  // Base64 of the package's signature file.
  signature: string;
  notes?: string;
  pub_date?: string;
}

// ---- Request bodies and queries ----

export interface LoginBody {
  login: string;
  password: string;
  client: string;
  device_id: string;
}

export interface RegisterFields {
  email: string;
  username: string;
  password: string;
  device_id: string;
}

export interface ProfileFields {
  display_name: string;
  bio: string;
}

export interface NewsQuery {
  game?: string;
  limit?: number;
}

export interface EventsQuery {
  include_past?: boolean;
}

// ---- Real-time channel ----

// A user as a real-time message carries it: at least these two fields.
export type UserRef = Pick<UserCard, "id" | "display_name"> & Partial<UserCard>;

export type ClientMessage = { type: "auth"; token: string } | { type: "ping" };

export type ServerMessage =
  | { type: "ready" }
  | { type: "presence"; user_id: string; presence: Presence | null }
  // "from" is present when another user sent the message.
  | { type: "message"; message: Message; from?: UserRef }
  | { type: "messages_read"; by: string }
  | { type: "friend_request"; from: UserRef }
  | { type: "friend_accepted"; user: UserRef }
  | { type: "friend_removed" }
  | { type: "achievement"; title: string };

// What listeners receive. The service may also send types not listed here;
// they reach the listeners as well, whose switch on "type" passes them by.
export type RealtimeMessage = ServerMessage;
