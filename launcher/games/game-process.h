// Starting a game's executable and waiting for it.
#pragma once

#include "core/errors.h"
#include "core/result.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::launcher {

// Where a started game's standard streams go.
enum class GameStreams : std::uint8_t {
  Inherited,       // the host's own three
  OutputToStderr,  // input from /dev/null, output and errors to the host's standard error
};

struct GameProcessSpec {
  std::filesystem::path program;  // full path
  std::vector<std::string> args;  // each passed as one argument, after the program
  std::filesystem::path working_dir;
  // Added to the host's own environment, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  GameStreams streams = GameStreams::Inherited;
};

// Gives a regular file its owner's execute bit (downloads carry none), leaving
// its modification time as it was. Failures are left to the start itself.
void grant_owner_execute(const std::filesystem::path& program);

// Starts the program with the standard streams `spec.streams` says and no
// other descriptor of the host. Answers its process id or the system's error.
[[nodiscard]] expected<pid_t, core::IoError> spawn_game_process(const GameProcessSpec& spec);

// Waits without limit for the process to end. Its exit status, or nothing
// when it ended by a signal or could not be waited for.
[[nodiscard]] std::optional<std::int32_t> wait_game_exit(pid_t pid);

}  // namespace quarvel::launcher
