// A credential store in memory, for suites that are not about the store.
#pragma once

#include "launcher/state/secret-store.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::test {

// Keeps secrets in a public map that tests can seed or inspect directly; no operation ever fails,
// reading a missing key gives an empty optional, and erasing a missing key succeeds.
class MemorySecrets final : public launcher::SecretStore {
 public:
  expected<std::optional<std::string>, std::string> read(std::string_view key) override {
    const auto found = entries.find(std::string(key));
    return found == entries.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  expected<void, std::string> write(std::string_view key, std::string_view value) override {
    // Overwrites any earlier value for the key.
    entries[std::string(key)] = std::string(value);
    return {};
  }
  expected<void, std::string> erase(std::string_view key) override {
    entries.erase(std::string(key));
    return {};
  }
  std::map<std::string, std::string> entries;
};

}  // namespace quarvel::test
