// The per-game install record, `.quarvel/state.json` inside a game directory.
#pragma once

#include "core/errors.h"
#include "core/result.h"
#include "core/uint128.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// One file of a record as the streaming writer takes it.
struct FileRecordView {
  std::string_view path;
  std::uint64_t size = 0;
  std::string_view sha256;
  uint128 mtime = 0;
};

// Called once per recorded file, in the order the record holds them.
using RecordedFileSink = std::function<void(std::string&& path, LocalFile&& file)>;
// Calls `visit` once per file to write, in ascending byte order of the paths.
using RecordedFileSource = std::function<void(const std::function<void(const FileRecordView&)>& visit)>;

// Reads the record of a game directory; any problem (missing, unreadable,
// malformed) gives nothing.
[[nodiscard]] std::optional<InstallState> load_install_state(const std::filesystem::path& game_dir);

// The same, handing each file to `sink` as it is read instead of keeping it:
// the answer's `files` stays empty. When the answer is nothing, the files the
// sink was given belong to no record and must be dropped.
[[nodiscard]] std::optional<InstallState> load_install_state(const std::filesystem::path& game_dir,
                                                             const RecordedFileSink& sink);

// Writes the record through `state.json.tmp` and one rename, creating the
// folders when needed.
[[nodiscard]] expected<void, IoError> save_install_state(const std::filesystem::path& game_dir,
                                                         const InstallState& state);

// The same for a record whose files come from `files` (state.files is not
// used), so that a large record is never held whole.
[[nodiscard]] expected<void, IoError> save_install_state(const std::filesystem::path& game_dir,
                                                         const InstallState& state, const RecordedFileSource& files);

// The exact text form of the record (pretty, two-space indent, no final newline).
[[nodiscard]] std::string install_state_text(const InstallState& state);

}  // namespace quarvel::core
