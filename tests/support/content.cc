/*
 * Test content helpers: pseudo-random bytes that repeat exactly for a given seed and size, and a
 * SHA-256 digest written out as lowercase hex through OpenSSL.
 */
#include "tests/support/content.h"

#include <openssl/sha.h>

#include <random>

namespace quarvel::test {

std::string sample_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Each byte is the low 8 bits of one draw of the seeded generator, so a seed and size always
  // give the same bytes.
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : digest) {
    // High nibble first, so a byte 0x3c becomes "3c".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text;
}

}  // namespace quarvel::test
