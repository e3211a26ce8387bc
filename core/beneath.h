// File operations confined to one folder. Every name below the folder is
// reached from a descriptor of the folder, one plain name at a time, and
// never through a symbolic link, so nothing outside it is ever read, written
// or removed through a link planted inside. The folder itself is the
// caller's choice and is opened as it is, links included.
//
// Relative paths here are '/'-separated sequences of plain names, as
// safe_join accepts them.
#pragma once

#include "core/errors.h"
#include "core/fd.h"
#include "core/result.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include <sys/stat.h>

namespace quarvel::core {

// The folder `dir` itself, for the *_beneath calls.
[[nodiscard]] expected<Fd, IoError> open_folder(const std::filesystem::path& dir);

// Opens `rel` below `dir` with `flags`; a link at any step, the last one
// included, fails with ELOOP (or ENOTDIR where a folder was asked for).
[[nodiscard]] expected<Fd, IoError> open_beneath(int dir, std::string_view rel, int flags);

// The folder `rel` below `dir` (an empty `rel` is `dir` itself), reached
// without links.
[[nodiscard]] expected<Fd, IoError> open_folder_beneath(int dir, std::string_view rel);

// Opens the regular file `rel` below `dir` for reading. Never blocks on a
// FIFO or device: anything but a regular file fails with EINVAL. `info`
// receives the file's metadata.
[[nodiscard]] expected<Fd, IoError> open_regular_beneath(int dir, std::string_view rel, struct stat& info);

// The metadata of the regular file `rel` below `dir`, without opening it for
// reading; anything but a regular file fails with EINVAL.
[[nodiscard]] expected<struct stat, IoError> stat_regular_beneath(int dir, std::string_view rel);

// Opens the folder `rel` below `dir` (an empty `rel` is `dir` itself),
// creating each missing folder. A link where a folder belongs is removed
// (the link itself, never its target) and replaced by a real folder.
[[nodiscard]] expected<Fd, IoError> make_folders_beneath(int dir, std::string_view rel);

// Creates the file `name` in `dir` afresh for writing, first removing what
// has that name (a file, or a link itself, never its target).
[[nodiscard]] expected<Fd, IoError> create_file_at(int dir, const char* name);

// Opens the file `name` in `dir` for reading and writing, creating it when
// missing and keeping its content. A link or any other non-regular file of
// that name is removed first.
[[nodiscard]] expected<Fd, IoError> open_or_create_file_at(int dir, const char* name);

// Copies all of `from` (from its start) to the end of `to`, keeping the
// system's own error (a full disk stays ENOSPC).
[[nodiscard]] expected<void, IoError> copy_file_contents(int from, int to);

// Removes the file (or the link itself) at `rel` below `dir`; never a
// folder. False when nothing was removed.
bool remove_file_beneath(int dir, std::string_view rel);

// Removes `name` in `dir` with everything below it, never following a link;
// what is written into it meanwhile goes as well. Failures are passed over,
// and it ends once a pass over a folder removes nothing of what it lists.
void remove_tree_at(int dir, const char* name);

// Tests only: remove_tree_at calls this, when set, with a folder's
// descriptor each time a listing of that folder has ended, before it tries
// to remove the folder, so that a test can change the folder at that point.
inline void (*after_tree_listing_for_tests)(int folder) = nullptr;

// `rel` split at its last '/': the folder part (empty for a plain name) and
// the name.
[[nodiscard]] std::pair<std::string_view, std::string_view> split_last(std::string_view rel);

}  // namespace quarvel::core
