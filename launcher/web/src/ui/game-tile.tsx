import type { ReactNode } from "react";
import { onPressKeys } from "./press-keys";
import { clip } from "../format/service-text";
import { ServiceText } from "./service-text";

export function GameTile({
  title,
  cover,
  subtitle,
  badges,
  onClick,
}: {
  title: string;
  cover?: string | null;
  subtitle?: ReactNode;
  badges?: ReactNode;
  onClick?: () => void;
}) {
  return (
    <div
      className="game-tile"
      role="button"
      tabIndex={0}
      onClick={() => onClick?.()}
      onKeyDown={onPressKeys(() => onClick?.())}
    >
      {cover ? <img className="cover" src={cover} alt="" loading="lazy" /> : <div className="fallback">{Array.from(clip(title))[0] ?? ""}</div>}
      {badges !== undefined && badges !== null && <div className="corner">{badges}</div>}
      <div className="meta">
        <h3 className="ellipsis">
          <ServiceText text={title} />
        </h3>
        {subtitle !== undefined && subtitle !== null && (
          <div className="small muted ellipsis">{typeof subtitle === "string" ? <ServiceText text={subtitle} /> : subtitle}</div>
        )}
      </div>
    </div>
  );
}
