// Launching an installed game: the checks, the hand-off, the process, the
// running-games map, the presence and the "game-state" events, and the
// watcher thread that reports the game's exit.
#pragma once

#include "core/result.h"
#include "launcher/base/errors.h"
#include "launcher/base/guarded.h"
#include "launcher/games/discord.h"
#include "launcher/games/game-process.h"
#include "launcher/games/handoff-server.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::launcher {

struct LaunchArgs {
  std::string slug;
  std::string title;   // only for the presence text
  std::string ticket;  // only for the hand-off
  std::string api_url;
};

// An object with the four string members (others ignored) or an array of
// exactly four strings in declared order; the error is the reader's
// description of the first mismatch.
[[nodiscard]] expected<LaunchArgs, std::string> launch_args_from_json(const nlohmann::json& value);

struct GameStatePayload {
  std::string slug;
  bool running = false;
  std::optional<std::int32_t> exit_code;
  std::uint64_t play_seconds = 0;
};

// Compact JSON in declared member order: slug, running, exit_code, play_seconds.
[[nodiscard]] std::string game_state_json(const GameStatePayload& payload);

// slug -> process id of every game started and not yet seen to exit.
using RunningGames = Guarded<std::map<std::string, std::uint32_t>>;

// What a launch needs from the host around it.
struct LaunchContext {
  std::shared_ptr<RunningGames> running;
  PresenceSender presence;
  // Reads `discord_rpc` under the settings lock.
  std::function<bool()> discord_rpc;
  // slug -> game folder, or `other` "bad slug".
  std::function<expected<std::filesystem::path, LauncherError>(std::string_view slug)> game_dir;
  std::function<std::string()> device_id;
  // Emits "game-state"; runs on the launching thread (start) and on the
  // game's watcher thread (exit).
  std::function<void(const GameStatePayload&)> emit_game_state;
  HandoffServerOptions handoff;
  GameStreams streams = GameStreams::Inherited;
  // Keeps this process's installs of the game and the launch apart: `claim`
  // answers false while an install of the game is under way here, and
  // otherwise holds the game against such installs until `end_claim`, which
  // the launch calls once the game is in the running map or has been
  // refused. Either empty: no installs to keep apart.
  std::function<bool(std::string_view slug)> claim;
  std::function<void(std::string_view slug)> end_claim;
};

// Starts the game, or answers why not: `not_installed`, `files_changed`,
// `already_running` or `other` ("Установка уже идёт" while this process
// installs the game, whatever its record says meanwhile, and while another
// process installs or uninstalls it). On success the "running" event has been
// emitted and a detached watcher waits for the game, holding the game
// folder's lock (shared) until it exits, so that no other process installs,
// repairs or uninstalls the game under it.
[[nodiscard]] expected<void, LauncherError> launch_game(const LaunchContext& context, const LaunchArgs& args);

}  // namespace quarvel::launcher
