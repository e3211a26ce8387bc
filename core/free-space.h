// Engine-internal: the disk-space check made before any download.
#pragma once

#include "core/errors.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quarvel::core {

// Kept free on top of what an install downloads.
inline constexpr std::uint64_t kSpaceReserve = 64ull * 1024 * 1024;

// Bytes the current user may still write on the volume that holds `path`;
// nothing when the volume cannot be asked.
[[nodiscard]] std::optional<std::uint64_t> available_space(const std::filesystem::path& path);

// NoSpace when `needed` plus the reserve exceeds `available`; an unknown
// `available` never refuses.
[[nodiscard]] std::optional<InstallError> check_free_space(std::uint64_t needed,
                                                           std::optional<std::uint64_t> available);

}  // namespace quarvel::core
