// Registers the program as the current user's handler of a URL scheme: a
// desktop entry in the user's applications folder, made the default handler
// of x-scheme-handler/<scheme>. No shell is involved.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>

namespace quarvel::platform {

struct SchemeRegistration {
  std::string scheme;
  std::string identifier;         // names the desktop entry
  std::string name;               // shown by the desktop
  std::filesystem::path program;  // started with the link as its only argument
};

// Main thread. Writes $XDG_DATA_HOME/applications/<identifier>-<scheme>.desktop,
// sets it as the default handler and refreshes the desktop database when
// update-desktop-database is installed. Registers nothing when the program
// path or a name holds a control character.
[[nodiscard]] expected<std::filesystem::path, std::string> register_url_scheme(const SchemeRegistration& registration);

}  // namespace quarvel::platform
