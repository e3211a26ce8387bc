// Test contents: reproducible bytes and their digests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::test {

// `size` bytes that differ from one seed to another.
[[nodiscard]] std::string sample_bytes(std::size_t size, unsigned seed = 1);

// SHA-256 as 64 lowercase hex digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace quarvel::test
