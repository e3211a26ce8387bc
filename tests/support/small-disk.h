// A real, small file system for disk-full tests: a tmpfs of a given size
// mounted on a fresh temporary folder, unmounted when the object goes away.
// Mounting needs root (or a user namespace that allows it); `mounted()` tells
// whether it worked, so a test can skip where it cannot.
#pragma once

#include "tests/support/temp-dir.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quarvel::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  // The same mounted on the existing folder `at`, which stays the caller's:
  // a mount point inside a tree, say, which nothing can remove.
  SmallDisk(std::size_t bytes, std::filesystem::path at);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  // Why the mount failed, for the skip message.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  void mount(std::size_t bytes);

  std::optional<TempDir> own_dir_;
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string failure_;
};

}  // namespace quarvel::test
