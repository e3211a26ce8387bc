// The demo game. Started by the launcher, it reads the launch variables,
// fetches the hand-off once, asks the service who holds the ticket and shows
// the game's title, the player's name and a clock until it is closed.
//
//   quarvel-demo-game [--seconds N]    (ends by itself after N seconds)
#include "demo-game/game-window.h"
#include "demo-game/launch-info.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

constexpr int kNotFromLauncher = 2;

// N of "--seconds N"; nothing without the option, an error text when N is not a whole number.
quarvel::expected<std::optional<unsigned>, std::string> seconds_option(int argc, char** argv) {
  std::optional<unsigned> seconds;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--seconds") continue;
    if (i + 1 >= argc) return quarvel::unexpected(std::string("--seconds needs a number"));
    const std::string_view value = argv[++i];
    unsigned parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error != std::errc() || end != value.data() + value.size()) {
      return quarvel::unexpected("--seconds: not a whole number: " + std::string(value));
    }
    seconds = parsed;
  }
  return seconds;
}

// The hand-off, then the player its ticket belongs to.
quarvel::expected<quarvel::demo::Player, std::string> load_player(const quarvel::demo::LaunchEnvironment& environment) {
  const auto handoff = quarvel::demo::fetch_handoff(environment.handoff);
  if (!handoff) return quarvel::unexpected(handoff.error());
  auto player = quarvel::demo::resolve_ticket(environment.api, handoff->ticket);
  if (player && player->game != environment.game) {
    return quarvel::unexpected("the ticket is for " + player->game + ", not for " + environment.game);
  }
  return player;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "quarvel-demo-game: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto seconds = seconds_option(argc, argv);
  if (!seconds) return fail(seconds.error());
  const auto environment = quarvel::demo::read_launch_environment();
  if (!environment) {
    std::fprintf(stderr,
                 "quarvel-demo-game: this game must be started from the Quarvel launcher "
                 "(QUARVEL_HANDOFF, QUARVEL_API and QUARVEL_GAME are not set)\n");
    return kNotFromLauncher;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto player = load_player(*environment);
  curl_global_cleanup();
  if (!player) return fail(player.error());

  if (!quarvel::demo::run_game_window({player->title, player->display_name}, *seconds)) {
    return fail("cannot open the display");
  }
  return 0;
}
