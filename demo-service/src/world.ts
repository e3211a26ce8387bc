// The service's in-memory data: accounts, sessions, the catalogue, social
// ties and content. Built afresh from the seed at start and on reset.
import { randomBytes } from "node:crypto";

export interface PresenceState {
  status: "online" | "away" | "in_game";
  game: string | null;
  game_title: string | null;
  details: string | null;
}

export interface Avatar {
  type: string;
  bytes: Buffer;
  version: number;
}

export interface User {
  id: string;
  username: string;
  display_name: string;
  email: string;
  password_hash: string | null;
  email_verified: boolean;
  role: string;
  bio: string | null;
  hue: number;
  avatar: Avatar | null;
  created_at: string;
  last_seen_at: string | null;
  presence: PresenceState | null;
  owns: Set<string>;
  tester_of: Set<string>;
  /** "game/key" → unlock time. */
  achievements: Map<string, string>;
}

export interface Session {
  id: string;
  user_id: string;
  client: string;
  ip: string | null;
  device_id: string | null;
  created_at: string;
  last_used_at: string;
  revoked: boolean;
  refresh_token: string;
  refresh_expires_at: number;
}

export interface AccessToken {
  user_id: string;
  session_id: string;
  expires_at: number;
}

export interface Art {
  hue: number;
  hue2: number;
  motif: string;
}

export interface AchievementDef {
  key: string;
  title: string;
  description: string;
  points: number;
}

export interface FileRef {
  path: string;
  size: number;
  sha256: string;
}

export interface Build {
  build_id: string;
  version: string;
  changelog: string | null;
  published_at: string;
  files: FileRef[];
}

export interface Branch {
  name: string;
  testers_only: boolean;
  builds: Build[];
}

export interface ContentRecipe {
  path: string;
  size: number;
}

export interface Game {
  id: string;
  slug: string;
  title: string;
  tagline: string | null;
  featured: boolean;
  is_free: boolean;
  price_kopecks: number | null;
  multiplayer: boolean;
  tags: string[];
  art: Art;
  screenshots: number;
  description: string | null;
  achievements: AchievementDef[];
  content: ContentRecipe[];
  branches: Branch[];
}

export interface FriendRequest {
  id: string;
  from: string;
  to: string;
  created_at: string;
}

export interface Message {
  id: string;
  sender_id: string;
  recipient_id: string;
  body: string;
  created_at: string;
  read_at: string | null;
}

export interface NewsItem {
  id: string;
  slug: string;
  title: string;
  summary: string | null;
  pinned: boolean;
  game: string | null;
  published_at: string;
  body: string;
  art: Art | null;
}

export interface EventItem {
  id: string;
  title: string;
  description: string | null;
  url: string | null;
  starts_at: string;
  ends_at: string;
  game: string | null;
}

export interface StreamItem {
  user_login: string;
  user_name: string;
  title: string;
  viewer_count: number;
  game: string;
  hue: number;
}

export interface Ticket {
  ticket: string;
  user_id: string;
  game: string;
  branch: string;
  device_id: string;
  created_at: string;
}

export interface EmailCode {
  email: string;
  code: string;
  purpose: "verify" | "reset";
  expires_at: number;
}

export interface OAuthCode {
  user_id: string;
  expires_at: number;
  used: boolean;
}

export class World {
  users = new Map<string, User>();
  sessions = new Map<string, Session>();
  accessTokens = new Map<string, AccessToken>();
  games: Game[] = [];
  /** Sorted user-id pairs joined by a space. */
  friendships = new Set<string>();
  requests: FriendRequest[] = [];
  messages: Message[] = [];
  news: NewsItem[] = [];
  events: EventItem[] = [];
  streams: StreamItem[] = [];
  tickets = new Map<string, Ticket>();
  emailCodes: EmailCode[] = [];
  oauthCodes = new Map<string, OAuthCode>();

  userByLogin(login: string): User | undefined {
    const wanted = login.trim().toLowerCase();
    for (const user of this.users.values()) {
      if (user.email.toLowerCase() === wanted || user.username.toLowerCase() === wanted) return user;
    }
    return undefined;
  }

  userByUsername(username: string): User | undefined {
    const wanted = username.toLowerCase();
    for (const user of this.users.values()) if (user.username.toLowerCase() === wanted) return user;
    return undefined;
  }

  userByEmail(email: string): User | undefined {
    const wanted = email.trim().toLowerCase();
    for (const user of this.users.values()) if (user.email.toLowerCase() === wanted) return user;
    return undefined;
  }

  game(slug: string): Game | undefined {
    return this.games.find((game) => game.slug === slug);
  }

  areFriends(a: string, b: string): boolean {
    return this.friendships.has(pairKey(a, b));
  }

  friendsOf(userId: string): string[] {
    const out: string[] = [];
    for (const pair of this.friendships) {
      const [a, b] = pair.split(" ") as [string, string];
      if (a === userId) out.push(b);
      else if (b === userId) out.push(a);
    }
    return out;
  }

  /** Branches this user may see: tester-only ones only for the game's testers. */
  visibleBranches(game: Game, user: User): Branch[] {
    return game.branches.filter((branch) => !branch.testers_only || user.tester_of.has(game.slug));
  }
}

export const pairKey = (a: string, b: string) => (a < b ? `${a} ${b}` : `${b} ${a}`);

export const newId = (prefix: string) => `${prefix}-${randomBytes(8).toString("hex")}`;

export const randomToken = () => randomBytes(32).toString("base64url");

export const now = () => new Date().toISOString();

export const latestBuild = (branch: Branch): Build | null => branch.builds.at(-1) ?? null;
