/*
 * Resolves the user's XDG config, data and cache homes. A variable counts only when it is set,
 * non-empty and absolute; otherwise the folder below the home directory is used. The home comes
 * from $HOME, or else from the user database. A home that cannot be found leaves an empty
 * optional. app_config_dir and app_data_dir append the application identifier and call
 * internal_fault when that home is absent.
 */
#include "launcher/state/app-dirs.h"

#include "launcher/base/internal-fault.h"
#include "quarvel/build-config.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // Rejecting empty and relative values makes a value like "config" fall back to the home-based
  // default instead.
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  // sysconf returns -1 when the system names no limit, so 16384 bytes is used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing or relative pw_dir counts as no home, just as a relative $HOME does.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* below_home) {
  if (auto dir = absolute_env(variable)) return dir;
  if (auto home = home_dir()) return *home / below_home;
  return std::nullopt;
}

}  // namespace

AppDirs AppDirs::from_environment() {
  return AppDirs{xdg_dir("XDG_CONFIG_HOME", ".config"), xdg_dir("XDG_DATA_HOME", ".local/share")};
}

std::optional<std::filesystem::path> cache_home_from_environment() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path app_config_dir(const AppDirs& dirs) {
  if (!dirs.config_home) internal_fault("config dir");
  return *dirs.config_home / build::kAppIdentifier;
}

std::filesystem::path app_data_dir(const AppDirs& dirs) {
  if (!dirs.data_home) internal_fault("data dir");
  return *dirs.data_home / build::kAppIdentifier;
}

}  // namespace quarvel::launcher
