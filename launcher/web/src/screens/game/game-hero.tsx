// The game's picture with its tags, title, tagline and the action bar.
import { useEffect, useRef } from "react";
import type { Game } from "../../api/types";
import { TEXT_LIMITS } from "../../format/service-text";
import { Button, ServiceText, useInSteps } from "../../ui/kit";
import { GameActionBar } from "./action-bar";

// Tags shown at first, and how many more each press of "Показать ещё" adds.
const TAGS_FIRST = 30;
const TAGS_STEP = 100;

export function GameHero({ game }: { game: Game }) {
  const tags = useInSteps(game.tags.length, TAGS_FIRST, TAGS_STEP);
  // "Показать ещё" hands the focus to the first tag it shows, so that the
  // keyboard goes on from there and not from the page's start when the
  // button goes away.
  const tagRow = useRef<HTMLDivElement>(null);
  const focusTag = useRef<number | null>(null);
  useEffect(() => {
    if (focusTag.current === null) return;
    tagRow.current?.querySelectorAll<HTMLElement>(".tag")[focusTag.current]?.focus();
    focusTag.current = null;
  }, [tags.shown]);
  // The picture is an element, never a CSS url(): the address comes from
  // the service and must not reach style text.
  const picture = game.hero_url || game.cover_url;
  return (
    <section className="game-hero">
      {picture && <img src={picture} alt="" />}
      <div className="inner">
        <div className="col grow">
          <div ref={tagRow} className="row wrap gap-s">
            {game.tags.slice(0, tags.shown).map((tag) => (
              <span key={tag} className="badge tag" tabIndex={-1}>
                <ServiceText text={tag} />
              </span>
            ))}
            {tags.rest > 0 && (
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  focusTag.current = tags.shown;
                  tags.more();
                }}
              >
                Показать ещё ({tags.rest})
              </Button>
            )}
            {game.tester && <span className="badge violet">Тестировщик</span>}
          </div>
          <h1 className="clamp-3">
            <ServiceText text={game.title} />
          </h1>
          {game.tagline && (
            <p className="muted tagline clamp-3">
              <ServiceText text={game.tagline} limit={TEXT_LIMITS.paragraph} runOn />
            </p>
          )}
          <GameActionBar game={game} />
        </div>
      </div>
    </section>
  );
}
