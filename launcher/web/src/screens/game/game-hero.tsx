// The game's picture with its tags, title, tagline and the action bar.
import type { Game } from "../../api/types";
import { TEXT_LIMITS, bounded } from "../../format/service-text";
import { ServiceText } from "../../ui/kit";
import { GameActionBar } from "./action-bar";

export function GameHero({ game }: { game: Game }) {
  // The picture is an element, never a CSS url(): the address comes from
  // the service and must not reach style text.
  const picture = game.hero_url || game.cover_url;
  return (
    <section className="game-hero">
      {picture && <img src={picture} alt="" />}
      <div className="inner">
        <div className="col grow">
          <div className="row wrap gap-s">
            {bounded(game.tags).map((tag) => (
              <span key={tag} className="badge">
                <ServiceText text={tag} />
              </span>
            ))}
            {game.tester && <span className="badge violet">Тестировщик</span>}
          </div>
          <h1>
            <ServiceText text={game.title} />
          </h1>
          {game.tagline && (
            <p className="muted tagline">
              <ServiceText text={game.tagline} limit={TEXT_LIMITS.paragraph} />
            </p>
          )}
          <GameActionBar game={game} />
        </div>
      </div>
    </section>
  );
}
