/*
 * Mounts a size-limited tmpfs on a TempDir it owns or on a caller's folder, keeping success or the
 * error text, and lazily unmounts it on destruction.
 */
#include "tests/support/small-disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quarvel::test {

// own_dir_ is declared before path_, so the folder exists before path_ copies its path.
SmallDisk::SmallDisk(std::size_t bytes) : own_dir_(std::in_place), path_(own_dir_->path()) { mount(bytes); }

SmallDisk::SmallDisk(std::size_t bytes, std::filesystem::path at) : path_(std::move(at)) { mount(bytes); }

void SmallDisk::mount(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    failure_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // Detached, so a file still open somewhere cannot keep the folder busy.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace quarvel::test
