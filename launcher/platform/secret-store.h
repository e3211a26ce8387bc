// The credential store on the Secret Service (gnome-keyring, KWallet) through
// libsecret: entries in the default keyring, attributes "service" (the
// application identifier) and "username" (the key).
#pragma once

#include "launcher/state/secret-store.h"

#include <string>

namespace quarvel::platform {

class LibsecretStore final : public launcher::SecretStore {
 public:
  // `service` names the entries; the application identifier by default.
  explicit LibsecretStore(std::string service);
  LibsecretStore();

  [[nodiscard]] expected<std::optional<std::string>, std::string> read(std::string_view key) override;
  [[nodiscard]] expected<void, std::string> write(std::string_view key, std::string_view value) override;
  [[nodiscard]] expected<void, std::string> erase(std::string_view key) override;

 private:
  std::string service_;
};

}  // namespace quarvel::platform
