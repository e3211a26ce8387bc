// The per-user folders the host keeps its files in: the configuration home
// (settings) and the data home (the default games library).
#pragma once

#include <filesystem>
#include <optional>

namespace quarvel::launcher {

struct AppDirs {
  std::optional<std::filesystem::path> config_home;  // absent: the system names none
  std::optional<std::filesystem::path> data_home;

  // $XDG_CONFIG_HOME / $XDG_DATA_HOME when absolute, else ~/.config and
  // ~/.local/share of $HOME (or the user database).
  [[nodiscard]] static AppDirs from_environment();
};

// $XDG_CACHE_HOME when absolute, else ~/.cache; absent when the system
// names no home.
[[nodiscard]] std::optional<std::filesystem::path> cache_home_from_environment();

// <config home>/<identifier>; an internal fault "config dir" when unnamed.
[[nodiscard]] std::filesystem::path app_config_dir(const AppDirs& dirs);
// <data home>/<identifier>; an internal fault "data dir" when unnamed.
[[nodiscard]] std::filesystem::path app_data_dir(const AppDirs& dirs);

}  // namespace quarvel::launcher
