/*
 * Checks Ed25519 verification against one known-answer vector. The right key, message and
 * signature verify, while another one-byte message, an empty message or a signature with one bit
 * flipped in its R half are each refused. A second test shows that a scalar half raised by the
 * group order, or set to the group order itself, is refused even though the group equation alone
 * would still hold.
 */
#include "core/ed25519.h"
#include "tests/support/manifest-signer.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quarvel::core {
namespace {

// Reads byte i from hex digits 2*i and 2*i+1, so N = 32 takes 64 digits; the string must hold at
// least 2*N digits.
template <std::size_t N>
std::array<std::uint8_t, N> from_hex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i)
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

// RFC 8032, section 7.1, TEST 2: a one-byte message.
const auto kKey = from_hex<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const auto kSignature = from_hex<64>(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
const std::string kMessage = "\x72";

TEST(Ed25519, KnownAnswerVerifies) {
  ASSERT_TRUE(is_ed25519_point(kKey));
  EXPECT_TRUE(ed25519_verify(kKey, kMessage, kSignature));
  EXPECT_FALSE(ed25519_verify(kKey, "\x73", kSignature));
  EXPECT_FALSE(ed25519_verify(kKey, "", kSignature));
  auto flipped_r = kSignature;
  flipped_r[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(kKey, kMessage, flipped_r));
}

TEST(Ed25519, ScalarAtOrAboveGroupOrderFails) {
  // S + L satisfies the group equation as well as S does; only the bound refuses it.
  auto widened = kSignature;
  ASSERT_TRUE(test::add_group_order(widened));
  EXPECT_FALSE(ed25519_verify(kKey, kMessage, widened));

  auto exactly_order = kSignature;
  // Bytes 32 to 63 of a signature hold the scalar S, so this sets S exactly equal to the order,
  // the boundary case of the bound.
  std::copy(test::kEd25519GroupOrder.begin(), test::kEd25519GroupOrder.end(), exactly_order.begin() + 32);
  EXPECT_FALSE(ed25519_verify(kKey, kMessage, exactly_order));
}

}  // namespace
}  // namespace quarvel::core
