// Minisign signatures (Ed25519 over the BLAKE2b-512 hash of the data), as
// the update packages are signed.
#pragma once

#include "core/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quarvel::launcher {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `text` is the standard Base64 of a minisign public-key file (its comment
// line and its key line).
[[nodiscard]] expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks a minisign signature file (four lines: untrusted comment, signature,
// trusted comment, global signature) over the file at `path`. Only prehashed
// signatures are accepted; the key id must be the key's and the trusted
// comment must carry a valid global signature. Answers the trusted comment
// (the text after "trusted comment: "), which is then known to be the signer's.
[[nodiscard]] expected<std::string, std::string> verify_minisign_file(const std::filesystem::path& path,
                                                                      std::string_view signature_file,
                                                                      const MinisignPublicKey& key);

// Standard Base64 (with padding) to bytes; nothing on any invalid input.
[[nodiscard]] expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace quarvel::launcher
