// Release manifests: reading them from JSON, their canonical signed form and
// the Ed25519 check against the built-in key.
#pragma once

#include "core/result.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::core {

struct FileEntry {
  std::string path;  // relative, '/'-separated; only safe_join turns it into a file path
  std::uint64_t size = 0;
  std::string sha256;  // expected: 64 lowercase hex digits (not checked when read)

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Cdn {
  std::string base;
  std::string query;  // appended to every file address, without the '?'
  std::int64_t expires = 0;

  friend bool operator==(const Cdn&, const Cdn&) = default;
};

// Fields in declared order, which is also the element order of the array form.
struct Manifest {
  std::string game;
  std::string branch;
  std::string build_id;
  std::string version;
  std::string executable;
  std::vector<std::string> args;
  std::uint64_t total_size = 0;
  std::vector<FileEntry> files;
  std::optional<std::string> signature;
  std::optional<Cdn> cdn;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

enum class SignatureError { NotSigned, Malformed, Mismatch };

// English text of a signature failure.
[[nodiscard]] std::string_view signature_error_message(SignatureError error);

// A 32-byte Ed25519 public key known to decode as a curve point.
struct PublicKey {
  std::array<std::uint8_t, 32> bytes{};
};

// Reads a manifest from a parsed JSON value (object or array form). The error
// is the reader's message naming the field and what was expected.
[[nodiscard]] expected<Manifest, std::string> parse_manifest(const nlohmann::json& value);

// Reads a manifest from its JSON text: the same manifest or error as
// parse_manifest of the parsed text (the parser's message when the text is
// not JSON; a text with a NUL byte is not). The file list is read entry by
// entry, never held as a JSON tree.
[[nodiscard]] expected<Manifest, std::string> parse_manifest_text(std::string_view text);

// The compact, byte-exact JSON text that the signature covers.
[[nodiscard]] std::string canonical_manifest_bytes(const Manifest& manifest);

// URL-safe Base64 (trailing '=' allowed) of 32 bytes that form a curve point.
[[nodiscard]] expected<PublicKey, SignatureError> parse_public_key(std::string_view text);

[[nodiscard]] expected<void, SignatureError> verify_manifest(const Manifest& manifest, const PublicKey& key);

}  // namespace quarvel::core
