#include "tests/support/small-disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace quarvel::test {

SmallDisk::SmallDisk(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    failure_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  // Detached, so a file still open somewhere cannot keep the folder busy.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

}  // namespace quarvel::test
