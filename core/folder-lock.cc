#include "core/folder-lock.h"

#include "core/fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

namespace quarvel::core {

namespace fs = std::filesystem;

namespace {

// A folder removed and made again between our open and our lock is another
// folder: try again, a few times at most.
constexpr int kAttempts = 8;

struct Held {
  Fd fd;  // the open folder whose flock this process holds
  int holders = 0;
};

// The folders this process holds, by device and inode. The mutex is held
// across each look-up and lock, so that two threads of this process never
// refuse each other.
std::mutex held_mutex;
std::map<std::pair<dev_t, ino_t>, Held>& held_folders() {
  static auto* folders = new std::map<std::pair<dev_t, ino_t>, Held>;
  return *folders;
}

std::mutex pause_mutex;
std::function<void(const fs::path&)>& pause_between_open_and_lock() {
  static auto* pause = new std::function<void(const fs::path&)>;
  return *pause;
}

unexpected<FolderLockFailure> io_failure(int code) {
  return unexpected(FolderLockFailure{false, false, IoError::from_errno(code)});
}

// A flock without waiting: 0, or the errno of the refusal.
int try_flock(int fd, int mode) {
  for (;;) {
    if (::flock(fd, mode | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

FolderLock::~FolderLock() { release(); }

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    dev_ = other.dev_;
    ino_ = other.ino_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void FolderLock::release() {
  if (!held_) return;
  held_ = false;
  const std::lock_guard lock(held_mutex);
  auto& folders = held_folders();
  const auto found = folders.find({dev_, ino_});
  if (found != folders.end() && --found->second.holders == 0) folders.erase(found);  // closing lets go
}

void set_folder_lock_pause(std::function<void(const fs::path& dir)> pause) {
  const std::lock_guard lock(pause_mutex);
  pause_between_open_and_lock() = std::move(pause);
}

expected<FolderLock, FolderLockFailure> lock_folder(const fs::path& dir, bool create, FolderHold hold) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (create) {
      std::error_code ec;
      if (!fs::create_directories(dir, ec) && ec) {
        return unexpected(FolderLockFailure{false, false, IoError::from(ec)});
      }
    }
    const int opened = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
      if (errno == ENOENT && create) continue;  // removed again right after it was made
      return io_failure(errno);
    }
    Fd fd(opened);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return io_failure(errno);
    const std::pair key{info.st_dev, info.st_ino};
    std::function<void(const fs::path&)> pause;
    {
      const std::lock_guard lock(pause_mutex);
      pause = pause_between_open_and_lock();
    }
    if (pause) pause(dir);

    const std::lock_guard lock(held_mutex);
    auto& folders = held_folders();
    if (const auto found = folders.find(key); found != folders.end()) {
      ++found->second.holders;
      return FolderLock(key.first, key.second);
    }
    const int mode = hold == FolderHold::Shared ? LOCK_SH : LOCK_EX;
    if (try_flock(fd.get(), mode) == EWOULDBLOCK) {
      // Held shared only: by games that run from it. The probe's own hold
      // goes with the descriptor.
      const bool running = mode == LOCK_EX && try_flock(fd.get(), LOCK_SH) == 0;
      return unexpected(FolderLockFailure{true, running, {}});
    }
    // The lock belongs to the folder the path names now, and to no folder
    // that was removed meanwhile.
    struct stat now {};
    if (::fstat(fd.get(), &info) != 0 || info.st_nlink == 0 || ::stat(dir.c_str(), &now) != 0 ||
        now.st_dev != key.first || now.st_ino != key.second) {
      if (!create && ::stat(dir.c_str(), &now) != 0) return io_failure(errno);
      continue;
    }
    folders.emplace(key, Held{std::move(fd), 1});
    return FolderLock(key.first, key.second);
  }
  return unexpected(FolderLockFailure{true, false, {}});
}

}  // namespace quarvel::core
