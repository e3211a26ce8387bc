/*
 * Asks statvfs for the space left to unprivileged users, then compares the install's need plus the
 * fixed reserve against it.
 */
#include "core/free-space.h"

#include <limits>

#include <sys/statvfs.h>

namespace quarvel::core {

std::optional<std::uint64_t> available_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts blocks of f_frsize bytes, so their product is bytes.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::optional<InstallError> check_free_space(std::uint64_t needed, std::optional<std::uint64_t> available) {
  if (!available) return std::nullopt;
  // A sum past the 64-bit range cannot fit anywhere.
  const bool fits = needed <= std::numeric_limits<std::uint64_t>::max() - kSpaceReserve &&
                    needed + kSpaceReserve <= *available;
  if (fits) return std::nullopt;
  // The error carries the bare need, without the reserve added.
  return InstallError{InstallError::NoSpace{needed, *available}};
}

}  // namespace quarvel::core
