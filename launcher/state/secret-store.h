// The front end's secrets (its refresh token) in the system credential store,
// one entry per key under the application identifier. Failures are the
// store's own texts; a store that cannot be reached is a failure, never "no
// entry".
#pragma once

#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::launcher {

// Called on the dispatcher's thread, one call at a time.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, or nothing when no entry exists under the key.
  [[nodiscard]] virtual expected<std::optional<std::string>, std::string> read(std::string_view key) = 0;
  // Creates the entry or replaces its secret.
  [[nodiscard]] virtual expected<void, std::string> write(std::string_view key, std::string_view value) = 0;
  // Succeeds also when no entry exists.
  [[nodiscard]] virtual expected<void, std::string> erase(std::string_view key) = 0;
};

inline constexpr std::size_t kMaxSecretKeyBytes = 513;
inline constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

// The three commands' bodies: the store's limits first, then the store.
[[nodiscard]] expected<std::optional<std::string>, std::string> secret_get(SecretStore& store, std::string_view key);
[[nodiscard]] expected<void, std::string> secret_set(SecretStore& store, std::string_view key, std::string_view value);
[[nodiscard]] expected<void, std::string> secret_delete(SecretStore& store, std::string_view key);

}  // namespace quarvel::launcher
