/*
 * Applies the platform's size limits before touching a SecretStore. The get, set and delete bodies
 * each check the key's byte length first and only then call the store. set also measures the
 * value's UTF-16 size, so an oversized request never reaches the store.
 */
#include "launcher/state/secret-store.h"

namespace quarvel::launcher {
namespace {

std::string too_long(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " + std::to_string(limit) +
         " chars";
}

expected<void, std::string> check_key(std::string_view key) {
  // The limit is on UTF-8 bytes. The message always names the attribute "user", whatever the key
  // is.
  if (key.size() > kMaxSecretKeyBytes) return unexpected(too_long("user", kMaxSecretKeyBytes));
  return {};
}

// Bytes of the text's UTF-16 form: two per code point, four above U+FFFF
// (the four-byte UTF-8 sequences).
std::size_t utf16_bytes(std::string_view utf8) {
  std::size_t bytes = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) are skipped, so each code point is counted once, at its lead
    // byte. For example, "aé" counts 2+2 = 4, and one four-byte sequence counts 4.
    if ((byte & 0xC0) == 0x80) continue;
    bytes += byte >= 0xF0 ? 4 : 2;
  }
  return bytes;
}

}  // namespace

expected<std::optional<std::string>, std::string> secret_get(SecretStore& store, std::string_view key) {
  if (auto checked = check_key(key); !checked) return unexpected(std::move(checked).error());
  return store.read(key);
}

expected<void, std::string> secret_set(SecretStore& store, std::string_view key, std::string_view value) {
  if (auto checked = check_key(key); !checked) return checked;
  // A value that fails this check is not written, and the existing entry stays as it was.
  if (utf16_bytes(value) > kMaxSecretUtf16Bytes) {
    return unexpected(too_long("password encoded as UTF-16", kMaxSecretUtf16Bytes));
  }
  return store.write(key, value);
}

expected<void, std::string> secret_delete(SecretStore& store, std::string_view key) {
  if (auto checked = check_key(key); !checked) return checked;
  return store.erase(key);
}

}  // namespace quarvel::launcher
