// Local file primitives: hashing, the one safe way from a manifest path to a
// file path, the local check of one file, pruning and placing downloads.
#pragma once

#include "core/errors.h"
#include "core/manifest.h"
#include "core/result.h"
#include "core/state.h"
#include "core/uint128.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace quarvel::core {

// SHA-256 of a file's content as 64 lowercase hex digits, read in pieces of at most 256 KiB.
[[nodiscard]] expected<std::string, IoError> file_sha256(const std::filesystem::path& path);

// root joined with the '/'-separated relative path, or nothing when the path
// is not a plain sequence of ordinary names or lies in the state folder.
[[nodiscard]] std::optional<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel);

// The name of a game directory's state folder.
inline constexpr const char* kStateFolder = ".quarvel";

// The game directory's `.quarvel` folder.
[[nodiscard]] std::filesystem::path state_dir(const std::filesystem::path& game_dir);

// A file's last-write time (following links) as ns since 1970, 0 before 1970.
[[nodiscard]] expected<std::pair<std::uint64_t, uint128>, IoError> file_size_and_mtime(
    const std::filesystem::path& path);

// The last-write time of `info` as ns since 1970, 0 before 1970.
[[nodiscard]] uint128 mtime_ns(const struct stat& info);

// The size and time of a file as seen on disk or vouched for by a record.
struct FileSeen {
  std::uint64_t size = 0;
  uint128 mtime = 0;
};

// What check_local_file does, without copying digests: the size and time of
// the file at `rel` when it matches the entry (its digest is then the
// entry's). `vouched`: what a previous record with the entry's digest saw.
[[nodiscard]] std::optional<FileSeen> match_local_file(int root, std::string_view rel, const FileEntry& entry,
                                                       const FileSeen* vouched, bool trust_cache);

// The record of the file at `rel` below the game directory `root` when it is
// a regular file (reached without links) that matches the entry; trusts
// `previous` for an unchanged size and time when `trust_cache` is set.
// Never fails.
[[nodiscard]] std::optional<LocalFile> check_local_file(int root, std::string_view rel, const FileEntry& entry,
                                                        const LocalFile* previous, bool trust_cache);

// Removes the folders above `removed` (relative to root) that are now empty,
// up to (not including) root.
void prune_empty_dirs(int root, std::string_view removed);

// Puts one downloaded, verified content (`part_name` in `download_dir`) at
// every path of the group below `root`: copies for all but the first entry,
// then the download itself renamed onto the first. A link where a file or
// folder belongs is replaced, never followed.
[[nodiscard]] expected<std::vector<std::pair<std::string, LocalFile>>, InstallError> place_file(
    int root, int download_dir, std::string_view part_name, const std::vector<FileEntry>& entries);

// The same, for entries that stay where they are (in the manifest).
[[nodiscard]] expected<std::vector<std::pair<std::string, LocalFile>>, InstallError> place_file(
    int root, int download_dir, std::string_view part_name, std::span<const FileEntry* const> entries);

}  // namespace quarvel::core
