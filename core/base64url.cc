/*
 * Decodes URL-safe Base64 by shifting each character's six bits into an accumulator and writing
 * out a byte whenever eight or more bits are waiting.
 */
#include "core/base64url.h"

namespace quarvel::core {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Once padding is dropped, a length of 4k+1 leaves 6 bits over, which is too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t pending = 0;  // bits not yet emitted, right-aligned
  int pending_bits = 0;
  for (const char c : text) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    pending = (pending << 6) | static_cast<std::uint32_t>(value);
    pending_bits += 6;
    if (pending_bits >= 8) {
      pending_bits -= 8;
      out.push_back(static_cast<std::uint8_t>(pending >> pending_bits));
      // Keeps only the bits not yet written out, so pending stays below 2^8.
      pending &= (1U << pending_bits) - 1;
    }
  }
  // The leftover bits must be zero. "QQ" gives 0x41 with four zero bits left and decodes, while
  // "QR" leaves 0001 and is refused.
  if (pending != 0) return std::nullopt;
  return out;
}

}  // namespace quarvel::core
