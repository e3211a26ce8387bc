#include "core/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

namespace quarvel::core {
namespace {

constexpr std::size_t kCopyPiece = 1 << 30;
constexpr std::size_t kFallbackPiece = 256 * 1024;

unexpected<IoError> failure(int code) { return unexpected(IoError::from_errno(code)); }

// openat2 refuses every link on the way in one call; kernels before 5.6, and
// sandboxes that filter it, answer ENOSYS (or EPERM), and the walk below
// does the same work one name at a time.
std::atomic<bool> openat2_missing{false};

int openat2_beneath(int dir, const std::string& rel, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? 0644 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
}

// One plain name after another, each opened without following a link.
expected<Fd, IoError> walk_beneath(int dir, std::string_view rel, int flags) {
  Fd held;
  int current = dir;
  for (;;) {
    const std::size_t slash = rel.find('/');
    const std::string name(rel.substr(0, slash));
    if (slash == std::string_view::npos) {
      const int fd = ::openat(current, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) return failure(errno);
      return Fd(fd);
    }
    const int next = ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return failure(errno);
    held = Fd(next);
    current = next;
    rel.remove_prefix(slash + 1);
  }
}

// Opens `name` in `dir` with `flags`, giving one second chance after
// removing a link or other non-regular file of that name.
expected<Fd, IoError> open_regular_at(int dir, const char* name, int flags) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    int error = errno;
    if (fd >= 0) {
      Fd file(fd);
      struct stat info {};
      if (::fstat(fd, &info) != 0) return failure(errno);
      if (S_ISREG(info.st_mode)) return file;
      error = EINVAL;
    }
    if (attempt > 0 || (error != ELOOP && error != ENXIO && error != EINVAL)) return failure(error);
    if (::unlinkat(dir, name, 0) != 0) return failure(error);
  }
}

}  // namespace

expected<Fd, IoError> open_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  return Fd(fd);
}

expected<Fd, IoError> open_beneath(int dir, std::string_view rel, int flags) {
  if (rel.empty()) return failure(ENOENT);
  if (!openat2_missing.load(std::memory_order_relaxed)) {
    const int fd = openat2_beneath(dir, std::string(rel), flags);
    if (fd >= 0) return Fd(fd);
    if (errno != ENOSYS && errno != EPERM) return failure(errno);
    openat2_missing.store(true, std::memory_order_relaxed);
  }
  return walk_beneath(dir, rel, flags);
}

expected<Fd, IoError> open_folder_beneath(int dir, std::string_view rel) {
  if (!rel.empty()) return open_beneath(dir, rel, O_RDONLY | O_DIRECTORY);
  const int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return failure(errno);
  return Fd(fd);
}

expected<Fd, IoError> open_regular_beneath(int dir, std::string_view rel, struct stat& info) {
  auto file = open_beneath(dir, rel, O_RDONLY | O_NONBLOCK);
  if (!file) return file;
  if (::fstat(file->get(), &info) != 0) return failure(errno);
  if (!S_ISREG(info.st_mode)) return failure(EINVAL);
  return file;
}

expected<struct stat, IoError> stat_regular_beneath(int dir, std::string_view rel) {
  // O_PATH reaches the file without opening it: a FIFO or device is never
  // touched. The walk hands back a link itself, which is not regular.
  auto file = open_beneath(dir, rel, O_PATH);
  if (!file) return unexpected(std::move(file).error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return failure(errno);
  if (!S_ISREG(info.st_mode)) return failure(EINVAL);
  return info;
}

expected<Fd, IoError> make_folders_beneath(int dir, std::string_view rel) {
  auto opened = open_folder_beneath(dir, {});
  if (!opened) return opened;
  Fd current = std::move(*opened);
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string name(rel.substr(0, slash));
    rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
    for (int attempt = 0;; ++attempt) {
      const int fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        current = Fd(fd);
        break;
      }
      const int error = errno;
      if (attempt >= 2) return failure(error);
      if (error == ENOENT) {
        if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return failure(errno);
        continue;
      }
      struct stat info {};
      const bool link = (error == ELOOP || error == ENOTDIR) &&
                        ::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(info.st_mode);
      // Something else in the way: what mkdir says of it.
      if (!link) return failure(error == ENOTDIR ? EEXIST : error);
      if (::unlinkat(current.get(), name.c_str(), 0) != 0) return failure(errno);
    }
  }
  return current;
}

expected<Fd, IoError> create_file_at(int dir, const char* name) {
  // Whatever was there goes; a folder cannot, and fails with EISDIR.
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return failure(errno);
  const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return failure(errno);
  return Fd(fd);
}

expected<Fd, IoError> open_or_create_file_at(int dir, const char* name) {
  return open_regular_at(dir, name, O_RDWR | O_CREAT);
}

expected<void, IoError> copy_file_contents(int from, int to) {
  off_t offset = 0;
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, kCopyPiece, 0);
    if (copied > 0) continue;
    if (copied == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return failure(errno);
    break;  // this pair of files cannot be copied in the kernel: read and write
  }
  const auto buffer = std::make_unique<char[]>(kFallbackPiece);
  for (;;) {
    const ssize_t got = ::pread(from, buffer.get(), kFallbackPiece, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (got == 0) return {};
    offset += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return failure(errno);
      }
      done += put;
    }
  }
}

bool remove_file_beneath(int dir, std::string_view rel) {
  const auto [folder, name] = split_last(rel);
  const auto parent = open_folder_beneath(dir, folder);
  return parent && ::unlinkat(parent->get(), std::string(name).c_str(), 0) == 0;
}

namespace {

// remove_tree_at, answering whether `name` is gone from `dir`.
bool remove_tree(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return false;
  }
  // Something may write into the folder while it is emptied (an install
  // whose download folder an uninstall takes away): what came after a
  // listing is listed and removed in another pass, until the folder goes or
  // a pass finds only what cannot be removed.
  for (;;) {
    bool listed = false;
    bool removed = false;
    ::rewinddir(listing);
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view child = entry->d_name;
      if (child == "." || child == "..") continue;
      listed = true;
      removed = remove_tree(fd, entry->d_name) || removed;
      errno = 0;
    }
    const bool listing_failed = errno != 0;
    if (after_tree_listing_for_tests != nullptr) after_tree_listing_for_tests(fd);
    if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) break;
    if (errno != ENOTEMPTY || listing_failed || (listed && !removed)) {
      ::closedir(listing);
      return false;
    }
  }
  ::closedir(listing);
  return true;
}

}  // namespace

void remove_tree_at(int dir, const char* name) { remove_tree(dir, name); }

std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

}  // namespace quarvel::core
