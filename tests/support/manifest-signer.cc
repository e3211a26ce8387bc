/*
 * Produces Ed25519 signatures over manifest bytes with OpenSSL, and the JSON a service sends for a
 * manifest. sign_bytes reads the PEM key, signs in one pass and encodes the result as unpadded
 * URL-safe Base64; sign_manifest and set_manifest_signature apply it to the canonical manifest
 * bytes. add_group_order turns a valid signature into one whose S half is not reduced.
 */
#include "tests/support/manifest-signer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace quarvel::test {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reports only the oldest queued OpenSSL error, then clears the queue so a later failure does not
// pick up stale reasons.
std::string openssl_failure(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

std::filesystem::path test_manifest_key_path() {
  return std::filesystem::path(QUARVEL_TEST_FIXTURES) / "manifest-test-key.pem";
}

std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t pending = 0;
  int pending_bits = 0;
  for (const std::uint8_t byte : bytes) {
    // Only the low 12 bits of pending are ever read (at most 4 leftover bits plus one new byte),
    // so unsigned wraparound of older bits does no harm.
    pending = (pending << 8) | byte;
    pending_bits += 8;
    while (pending_bits >= 6) {
      pending_bits -= 6;
      out.push_back(kAlphabet[(pending >> pending_bits) & 0x3F]);
    }
  }
  // Pads the last partial group with zero bits: a single byte 0xFF gives '_' from its top six
  // bits, then 'w' from its last two bits shifted up. A 64-byte signature leaves 2 bits over,
  // giving 85 + 1 = 86 characters.
  if (pending_bits > 0) out.push_back(kAlphabet[(pending << (6 - pending_bits)) & 0x3F]);
  return out;
}

expected<std::string, std::string> sign_bytes(std::string_view message, const std::filesystem::path& private_key_pem) {
  const std::unique_ptr<std::FILE, FileClose> file(std::fopen(private_key_pem.c_str(), "rb"));
  if (!file) return unexpected("cannot open " + private_key_pem.string());
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key) return unexpected(openssl_failure("cannot read a private key from " + private_key_pem.string()));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
    return unexpected(private_key_pem.string() + " is not an Ed25519 key");
  }
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  std::uint8_t signature[64];
  // On input the buffer's size; EVP_DigestSign replaces it with the signature's real length.
  std::size_t length = sizeof signature;
  // Ed25519 signs in one pass, so no digest is named and the whole message goes to EVP_DigestSign
  // at once.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return unexpected(openssl_failure("signing failed"));
  }
  return encode_base64url(std::span<const std::uint8_t>(signature, length));
}

expected<std::string, std::string> sign_manifest(const core::Manifest& manifest,
                                                 const std::filesystem::path& private_key_pem) {
  return sign_bytes(core::canonical_manifest_bytes(manifest), private_key_pem);
}

expected<void, std::string> set_manifest_signature(core::Manifest& manifest,
                                                   const std::filesystem::path& private_key_pem) {
  auto signature = sign_manifest(manifest, private_key_pem);
  // The manifest is left unchanged when signing fails.
  if (!signature) return unexpected(std::move(signature).error());
  manifest.signature = std::move(*signature);
  return {};
}

bool add_group_order(std::span<std::uint8_t> signature) {
  if (signature.size() != 64) return false;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Byte-wise little-endian addition with carry: an S byte of 200 plus an L byte of 100 stores
    // 44 and carries 1 into the next byte.
    const unsigned sum = signature[32 + i] + kEd25519GroupOrder[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // A carry out of the top byte means the sum needed a 33rd byte; the bytes already written then
  // hold the truncated sum.
  return carry == 0;
}

nlohmann::json manifest_json(const core::Manifest& m) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : m.files) files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
  nlohmann::json out = {{"game", m.game},
                        {"branch", m.branch},
                        {"build_id", m.build_id},
                        {"version", m.version},
                        {"executable", m.executable},
                        {"args", m.args},
                        {"total_size", m.total_size},
                        {"files", files}};
  if (m.cdn) out["cdn"] = {{"base", m.cdn->base}, {"query", m.cdn->query}, {"expires", m.cdn->expires}};
  if (m.signature) out["signature"] = *m.signature;
  return out;
}

}  // namespace quarvel::test
