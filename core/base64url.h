// URL-safe Base64 (RFC 4648 §5) decoding as used by manifest keys and
// signatures. Internal to the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarvel::core {

// Decodes `text` after dropping any number of trailing '='. Refuses every
// character outside A-Z a-z 0-9 '-' '_', a single dangling character, and
// non-zero leftover bits in the last character.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

}  // namespace quarvel::core
