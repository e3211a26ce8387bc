/*
 * Verifies update packages against minisign signatures with OpenSSL. The public key is Base64 text
 * whose second line decodes to 42 bytes: "Ed", an 8-byte key id and a 32-byte Ed25519 key.
 * verify_minisign_file checks the signature file's four lines and hashes the package with
 * BLAKE2b-512. It verifies the 64-byte signature over that digest, then the global signature over
 * the signature bytes plus the trusted comment, and only then returns that comment. Every failure
 * returns a text error.
 */
#include "launcher/config/minisign.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace quarvel::launcher {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// These deleters release the OpenSSL objects and the open file on every early return.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A carriage return before the line feed is dropped, so CRLF files split the same way; a final
    // line feed adds no empty line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view message, const std::uint8_t* signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The message is passed whole, as OpenSSL's Ed25519 takes no digest and verifies in one call.
  // Here the message is either the 64-byte BLAKE2b digest or the signature bytes plus the comment.
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

expected<std::string, std::string> blake2b512_of_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return unexpected(std::string("cannot read the update package: ") + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
    return unexpected(std::string("BLAKE2b is not available"));
  }
  // Reads in 1 MiB blocks. A short read ends the loop, and it is an error only when the stream's
  // error flag is set; otherwise it marks end of file.
  std::vector<char> buffer(1 << 20);
  while (true) {
    const auto got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (got > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), got);
    if (got < buffer.size()) {
      if (std::ferror(file.get())) return unexpected(std::string("cannot read the update package"));
      break;
    }
  }
  std::string digest(64, '\0');
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &length);
  digest.resize(length);
  return digest;
}

}  // namespace

expected<std::string, std::string> decode_base64(std::string_view text) {
  // The length must be a non-zero multiple of four; e.g. 8 characters decode into a 6-byte buffer.
  if (text.empty() || text.size() % 4 != 0) return unexpected(std::string("invalid Base64"));
  std::string out(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return unexpected(std::string("invalid Base64"));
  // EVP_DecodeBlock counts padded positions as zero bytes, so a text ending in "==" reports 3
  // bytes for its last group, which this count trims to 1.
  std::size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  // '=' may only pad the end.
  if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) {
    return unexpected(std::string("invalid Base64"));
  }
  out.resize(static_cast<std::size_t>(written) - padding);
  return out;
}

expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  const auto file = decode_base64(text);
  if (!file) return unexpected(std::string("invalid updater public key"));
  const auto lines = split_lines(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return unexpected(std::string("invalid updater public key"));
  const auto raw = decode_base64(lines[1]);
  // Bytes 0–1 are the algorithm tag, 2–9 the key id and 10–41 the key, matching the copies below.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return unexpected(std::string("invalid updater public key"));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

expected<std::string, std::string> verify_minisign_file(const std::filesystem::path& path,
                                                        std::string_view signature_file, const MinisignPublicKey& key) {
  const auto lines = split_lines(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return unexpected(std::string("malformed update signature"));
  }
  const auto signature = decode_base64(lines[1]);
  // The 74 bytes are a 2-byte algorithm tag, the 8-byte key id and the 64-byte signature; "ED"
  // marks a signature over the BLAKE2b digest rather than the raw file.
  if (!signature || signature->size() != 74) return unexpected(std::string("malformed update signature"));
  if (signature->substr(0, 2) != "ED") return unexpected(std::string("update signature is not prehashed"));
  // Comparing key ids first reports a signature from another key separately from a signature that
  // does not match.
  if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0) {
    return unexpected(std::string("update signed with another key"));
  }
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return unexpected(std::string("malformed update signature"));

  const auto digest = blake2b512_of_file(path);
  if (!digest) return unexpected(digest.error());
  const auto* sig_bytes = reinterpret_cast<const std::uint8_t*>(signature->data() + 10);
  if (!ed25519_verify(key.key, *digest, sig_bytes)) return unexpected(std::string("update signature does not match"));

  // The trusted comment is signed together with the signature itself.
  const auto comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment, so a change to
  // either one fails here.
  std::string signed_comment(signature->data() + 10, 64);
  signed_comment += comment;
  if (!ed25519_verify(key.key, signed_comment, reinterpret_cast<const std::uint8_t*>(global->data()))) {
    return unexpected(std::string("update trusted comment does not match"));
  }
  return std::string(comment);
}

}  // namespace quarvel::launcher
