// Pure Ed25519 (SHA-512, no context, no pre-hash) on raw bytes. Internal to
// the engine; the manifest code is its only user.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarvel::core {

// True when the 32 bytes are the canonical compressed encoding of a curve
// point: y below 2^255-19, x^2 = (y^2-1)/(d*y^2+1) has a root, and x = 0 does
// not come with the sign bit set.
[[nodiscard]] bool is_ed25519_point(std::span<const std::uint8_t, 32> encoded);

// Cofactorless check of a 64-byte signature (R then S) over `message`.
// S at or above the group order fails. `key` must have passed
// is_ed25519_point.
[[nodiscard]] bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::string_view message,
                                  std::span<const std::uint8_t, 64> signature);

}  // namespace quarvel::core
