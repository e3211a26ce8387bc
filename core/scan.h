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

namespace quarvel::core {

// SHA-256 of a file's content as 64 lowercase hex digits, read in pieces of at most 256 KiB.
[[nodiscard]] expected<std::string, IoError> file_sha256(const std::filesystem::path& path);

// root joined with the '/'-separated relative path, or nothing when the path
// is not a plain sequence of ordinary names.
[[nodiscard]] std::optional<std::filesystem::path> safe_join(const std::filesystem::path& root,
                                                             std::string_view rel);

// The game directory's `.quarvel` folder.
[[nodiscard]] std::filesystem::path state_dir(const std::filesystem::path& game_dir);

// A file's last-write time (following links) as ns since 1970, 0 before 1970.
[[nodiscard]] expected<std::pair<std::uint64_t, uint128>, IoError> file_size_and_mtime(
    const std::filesystem::path& path);

// The file's record when it matches the entry; trusts `previous` for an
// unchanged size and time when `trust_cache` is set. Never fails.
[[nodiscard]] std::optional<LocalFile> check_local_file(const std::filesystem::path& path,
                                                        const FileEntry& entry,
                                                        const LocalFile* previous, bool trust_cache);

// Removes the folders above `removed` that are now empty, up to (not
// including) root.
void prune_empty_dirs(const std::filesystem::path& root, const std::filesystem::path& removed);

// Puts one downloaded, verified content at every path of the group: copies for
// all but the first entry, then the download itself renamed onto the first.
[[nodiscard]] expected<std::vector<std::pair<std::string, LocalFile>>, InstallError> place_file(
    const std::filesystem::path& root, const std::filesystem::path& downloaded,
    const std::vector<FileEntry>& entries);

// The same, for entries that stay where they are (in the manifest).
[[nodiscard]] expected<std::vector<std::pair<std::string, LocalFile>>, InstallError> place_file(
    const std::filesystem::path& root, const std::filesystem::path& downloaded,
    std::span<const FileEntry* const> entries);

}  // namespace quarvel::core
