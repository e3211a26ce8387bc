// Start with the desktop session: an XDG autostart entry that starts the
// program hidden in the tray.
#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::launcher {

// The argument that asks for a start hidden in the tray.
inline constexpr std::string_view kMinimizedArgument = "--minimized";

class Autostart {
 public:
  // `config_home`: $XDG_CONFIG_HOME; `program`: the executable to start.
  Autostart(std::filesystem::path config_home, std::filesystem::path program, std::vector<std::string> args);

  [[nodiscard]] expected<void, std::string> enable() const;
  [[nodiscard]] expected<void, std::string> disable() const;  // a missing entry counts as disabled
  [[nodiscard]] bool is_enabled() const;
  [[nodiscard]] std::filesystem::path entry_path() const;

 private:
  std::filesystem::path config_home_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

}  // namespace quarvel::launcher
