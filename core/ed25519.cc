/*
 * Checks Ed25519 material with OpenSSL. is_ed25519_point decides whether 32 bytes decode to a
 * curve point by solving the curve equation for x² with BIGNUM arithmetic and testing that it has
 * a square root with the requested sign. ed25519_verify first rejects a signature whose second
 * half is not below the group order, then verifies it with the EVP one-shot interface. Both public
 * calls clear the thread's OpenSSL error queue afterwards.
 */
#include "core/ed25519.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace quarvel::core {
namespace {

// Deleters that let unique_ptr free each OpenSSL object on every early return.
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The group order 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The encoding is little-endian, so bytes compare from index 31 down and the first difference
// decides; a value equal to the order is not below it.
bool below_group_order(std::span<const std::uint8_t, 32> scalar) {
  for (std::size_t i = 32; i-- > 0;) {
    if (scalar[i] != kGroupOrder[i]) return scalar[i] < kGroupOrder[i];
  }
  return false;
}

bool decodes_as_point(std::span<const std::uint8_t, 32> encoded) {
  std::array<std::uint8_t, 32> big_endian{};
  // BN_bin2bn reads big-endian, hence the reversal; the top bit of the last encoded byte is the
  // sign of x and is cleared to leave y.
  std::reverse_copy(encoded.begin(), encoded.end(), big_endian.begin());
  const bool x_odd = (big_endian[0] & 0x80) != 0;
  big_endian[0] &= 0x7f;

  const std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_bin2bn(big_endian.data(), 32, nullptr)), d(BN_new()), t(BN_new()), y2(BN_new()), u(BN_new()),
      v(BN_new()), x2(BN_new()), e(BN_new());
  if (!ctx || !p || !y || !d || !t || !y2 || !u || !v || !x2 || !e) return false;

  // p = 2^255 - 19
  if (BN_set_bit(p.get(), 255) != 1 || BN_sub_word(p.get(), 19) != 1) return false;
  // y must be canonical, strictly below p, so one point cannot have two encodings.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 mod p
  if (BN_set_word(t.get(), 121666) != 1 || BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) == nullptr ||
      BN_set_word(t.get(), 121665) != 1 || BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()) != 1) {
    return false;
  }

  // x^2 = (y^2 - 1) / (d*y^2 + 1); the denominator never vanishes since d is not a square.
  if (BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()) != 1 ||
      BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) != 1 ||
      BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()) != 1 ||
      BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get()) == nullptr ||
      BN_mod_mul(x2.get(), u.get(), t.get(), p.get(), ctx.get()) != 1) {
    return false;
  }
  // x² = 0 gives x = 0, which has no odd form, so an encoding with the sign bit set fails.
  if (BN_is_zero(x2.get())) return !x_odd;

  // A root exists exactly when x^2 is a quadratic residue: x2^((p-1)/2) = 1.
  if (BN_sub(e.get(), p.get(), BN_value_one()) != 1 || BN_rshift1(e.get(), e.get()) != 1 ||
      BN_mod_exp(t.get(), x2.get(), e.get(), p.get(), ctx.get()) != 1) {
    return false;
  }
  // Euler's criterion: t is 1 for a nonzero square, and p−1 otherwise.
  return BN_is_one(t.get()) == 1;
}

bool openssl_verify(std::span<const std::uint8_t, 32> key, std::string_view message,
                    std::span<const std::uint8_t, 64> signature) {
  // The key is taken as raw 32 bytes; a failure to build it fails the verification.
  const std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!pkey || !md) return false;
  if (EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Ed25519 hashes the message itself, so no digest is given at init and the whole message goes to
  // one verify call.
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

bool is_ed25519_point(std::span<const std::uint8_t, 32> encoded) {
  const bool ok = decodes_as_point(encoded);
  ERR_clear_error();
  return ok;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::string_view message,
                    std::span<const std::uint8_t, 64> signature) {
  // The second 32 bytes of the signature are the scalar checked against the group order.
  if (!below_group_order(signature.subspan<32, 32>())) return false;
  const bool ok = openssl_verify(key, message, signature);
  // Leave no stale entries on this thread's OpenSSL error queue for libcurl to find.
  ERR_clear_error();
  return ok;
}

}  // namespace quarvel::core
