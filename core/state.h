// The per-game install record, `.quarvel/state.json` inside a game directory.
#pragma once

#include "core/errors.h"
#include "core/result.h"
#include "core/uint128.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::core {

struct LocalFile {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits
  uint128 mtime = 0;   // last-write time, ns since 1970 (0 before 1970)

  friend bool operator==(const LocalFile&, const LocalFile&) = default;
};

struct InstallState {
  std::string game;
  std::string branch;
  std::string build_id;
  std::string version;
  std::string executable;
  std::vector<std::string> args;
  std::map<std::string, LocalFile> files;  // keyed by manifest path, byte order
  bool complete = false;

  friend bool operator==(const InstallState&, const InstallState&) = default;
};

// Reads the record of a game directory; any problem (missing, unreadable,
// malformed) gives nothing.
[[nodiscard]] std::optional<InstallState> load_install_state(const std::filesystem::path& game_dir);

// Writes the record through `state.json.tmp` and one rename, creating the
// folders when needed.
[[nodiscard]] expected<void, IoError> save_install_state(const std::filesystem::path& game_dir,
                                                         const InstallState& state);

// The exact text form of the record (pretty, two-space indent, no final newline).
[[nodiscard]] std::string install_state_text(const InstallState& state);

}  // namespace quarvel::core
