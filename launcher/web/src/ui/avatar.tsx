import type { PresenceStatus } from "../api/types";
import { clip } from "../format/service-text";

export function initials(name: string): string {
  return clip(name)
    .split(/\s+/)
    .filter(Boolean)
    .map((part) => Array.from(part)[0])
    .join("")
    .slice(0, 2)
    .toUpperCase();
}

export interface AvatarProps {
  name: string;
  src?: string | null;
  size?: number;
  // Present (even null, shown as offline) gives a presence dot; absent gives none.
  status?: PresenceStatus | null;
}

export function Avatar(props: AvatarProps) {
  const { name, src, size = 36 } = props;
  const hasDot = "status" in props && props.status !== undefined;
  return (
    <div className="avatar" style={{ width: size, height: size, fontSize: size * 0.38 }}>
      {src ? <img src={src} alt="" /> : initials(name)}
      {hasDot && <span className={"dot " + (props.status ?? "offline")} />}
    </div>
  );
}
