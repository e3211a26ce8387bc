// What the launcher hands a started game: three environment variables, the
// one-shot hand-off behind the first of them, and the player that the launch
// ticket stands for (resolved through the demo service's ticket route).
#pragma once

#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::demo {

struct LaunchEnvironment {
  std::string handoff;  // QUARVEL_HANDOFF: "127.0.0.1:PORT/TOKEN"
  std::string api;      // QUARVEL_API: the service's base address
  std::string game;     // QUARVEL_GAME: the game's slug
};

struct Handoff {
  std::string api_url;
  std::string device_id;
  std::string game;
  std::string ticket;
};

struct Player {
  std::string username;
  std::string display_name;
  std::string game;   // the slug the ticket was issued for
  std::string title;  // the game's title when the service names it, else the slug
};

// The three variables, or nothing when any of them is unset.
[[nodiscard]] std::optional<LaunchEnvironment> read_launch_environment();

// Fetches the hand-off once (it answers only the first matching request).
[[nodiscard]] expected<Handoff, std::string> fetch_handoff(std::string_view address);

// GET {api}/v1/demo/tickets/{ticket}, the ticket percent-encoded.
[[nodiscard]] expected<Player, std::string> resolve_ticket(std::string_view api, std::string_view ticket);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace quarvel::demo
