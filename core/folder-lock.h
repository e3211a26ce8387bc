// An advisory lock on a game folder, so that two processes (the window and
// quarvel-hostctl, or two of either) never install, repair or uninstall the
// same folder at once, nor while the other runs the game from it. It is a
// flock on the folder itself: a process that ends, however it ends, lets go
// of it. Installs and uninstalls hold it exclusively, running games shared,
// so that two processes may run the same game.
//
// Inside one process the lock is shared whatever the mode: the process's
// own commands keep each other apart by other means, and an uninstall
// during this process's own install of the game goes ahead.
#pragma once

#include "core/errors.h"
#include "core/result.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

namespace quarvel::core {

enum class FolderHold : std::uint8_t {
  Exclusive,  // installing, repairing or uninstalling
  Shared,     // running the game
};

struct FolderLockFailure {
  bool busy = false;          // another process holds the folder
  bool game_running = false;  // when busy: what holds it are running games only
  IoError error{};            // when not busy: why the folder could not be made or opened
};

// This process's hold on one folder; released when the last holder goes.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept
      : dev_(other.dev_), ino_(other.ino_), held_(std::exchange(other.held_, false)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  friend expected<FolderLock, FolderLockFailure> lock_folder(const std::filesystem::path& dir, bool create,
                                                             FolderHold hold);
  FolderLock(dev_t dev, ino_t ino) : dev_(dev), ino_(ino), held_(true) {}
  void release();

  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool held_ = false;
};

// Takes the lock of `dir` for this process without waiting. With `create`,
// the folder is first made with its missing parents (an existing one is
// fine); without it, a missing folder fails with its ENOENT. A file system
// that cannot lock at all leaves the folder unguarded rather than refused.
[[nodiscard]] expected<FolderLock, FolderLockFailure> lock_folder(const std::filesystem::path& dir, bool create,
                                                                  FolderHold hold = FolderHold::Exclusive);

// For tests only: `pause` runs in every lock_folder call between the folder's
// open and its lock, with no lock of this file held, so that a test can make
// something happen in between (another process replacing the folder, another
// command of this one). Empty, the default, runs nothing.
void set_folder_lock_pause(std::function<void(const std::filesystem::path& dir)> pause);

}  // namespace quarvel::core
