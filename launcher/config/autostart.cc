/*
 * Manages one desktop entry in the autostart folder under the configuration home. enable writes it
 * through the shared desktop-entry writer, disable deletes it, and is_enabled reports whether it
 * exists as a regular file.
 */
#include "launcher/config/autostart.h"

#include "launcher/config/desktop-entry.h"
#include "quarvel/build-config.h"

#include <system_error>

namespace quarvel::launcher {

Autostart::Autostart(std::filesystem::path config_home, std::filesystem::path program, std::vector<std::string> args)
    : config_home_(std::move(config_home)), program_(std::move(program)), args_(std::move(args)) {}

std::filesystem::path Autostart::entry_path() const {
  // All three operations use this one path, e.g. /home/u/.config/autostart/<identifier>.desktop
  // for the configuration home /home/u/.config.
  return config_home_ / "autostart" / (std::string(build::kAppIdentifier) + ".desktop");
}

expected<void, std::string> Autostart::enable() const {
  return write_desktop_entry(
      entry_path(),
      {.name = "Quarvel", .program = program_, .args = args_, .keys = {{"X-GNOME-Autostart-enabled", "true"}}});
}

expected<void, std::string> Autostart::disable() const {
  std::error_code ec;
  // Removing a file that is not there is no error, so disabling twice succeeds.
  std::filesystem::remove(entry_path(), ec);
  if (ec) return unexpected(ec.message());
  return {};
}

bool Autostart::is_enabled() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(entry_path(), ec);
}

}  // namespace quarvel::launcher
