// What the news and event cards show of their records.
import { cleanup, render } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import type { NewsTeaser, ServiceEvent } from "../../api/types";
import { EventCard } from "./event-card";
import { NewsCard } from "./news-card";

afterEach(cleanup);

const teaser = (over: Partial<NewsTeaser>): NewsTeaser => ({
  id: "n1",
  slug: "n1",
  title: "Новость",
  summary: null,
  cover_url: null,
  pinned: false,
  game: null,
  published_at: "2024-03-05T10:00:00Z",
  ...over,
});

const event = (over: Partial<ServiceEvent>): ServiceEvent => ({
  id: "e1",
  title: "Турнир",
  description: null,
  url: null,
  starts_at: "2024-03-05T10:00:00Z",
  ends_at: "2024-03-05T12:00:00Z",
  game: null,
  ...over,
});

describe("news card", () => {
  it.each([
    [true, 1],
    [false, 0],
  ])("pinned %j shows %i pin before the date", (pinned, pins) => {
    const { container } = render(
      <MemoryRouter>
        <NewsCard item={teaser({ pinned, game: { title: "Orbit" } })} />
      </MemoryRouter>,
    );
    const row = container.querySelector(".small.faint")!;
    expect(row.querySelectorAll("svg")).toHaveLength(pins);
    if (pins) {
      expect(row.firstElementChild?.tagName.toLowerCase()).toBe("svg");
      expect(row.firstElementChild?.getAttribute("stroke")).toBe("var(--accent)");
    }
    expect(row.lastElementChild?.textContent).toMatch(/2024/);
    expect(container.querySelector(".ph")).not.toBeNull();
  });
});

describe("event card", () => {
  it.each([
    [181, 180],
    [400, 180],
    [180, 180],
    [12, 12],
  ])("a description of %i characters shows %i", (length, shown) => {
    const description = "д".repeat(length - 1) + "!";
    const { container } = render(<EventCard event={event({ description })} />);
    expect(container.querySelector("p")!.textContent).toBe(description.slice(0, shown));
  });

  it("has no button without an address and no paragraph without a description", () => {
    const { container } = render(<EventCard event={event({})} />);
    expect(container.querySelector("button")).toBeNull();
    expect(container.querySelector("p")).toBeNull();
  });
});
