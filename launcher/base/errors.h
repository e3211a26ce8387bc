// LauncherError: how the game commands fail towards the front end, as a JSON
// object tagged by "kind".
#pragma once

#include "core/errors.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarvel::launcher {

struct LauncherError {
  struct Cancelled {};
  struct NoSpace {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
  };
  struct LinkExpired {};
  struct Signature {
    std::string message;
  };
  struct FilesChanged {
    std::vector<std::string> files;
  };
  struct AlreadyRunning {};
  struct NotInstalled {};
  struct Other {
    std::string message;
  };

  std::variant<Cancelled, NoSpace, LinkExpired, Signature, FilesChanged, AlreadyRunning, NotInstalled, Other> value;

  [[nodiscard]] static LauncherError other(std::string message) { return {Other{std::move(message)}}; }
};

// "cancelled", "no_space", "link_expired", "signature", "files_changed",
// "already_running", "not_installed", "other".
[[nodiscard]] std::string_view launcher_error_kind(const LauncherError& error);

// Engine failures: signature failures keep their English text, the rest
// become `other` with the engine's Russian message.
[[nodiscard]] LauncherError launcher_error_from_install_error(core::InstallError error);

// `other` with "<description> (os error N)".
[[nodiscard]] LauncherError io_error_to_launcher_error(core::IoError error);

// `other` "Установка уже идёт": an install of the game is under way here, or
// another process is working on its folder.
[[nodiscard]] LauncherError install_under_way();

// `other` "bad executable path".
[[nodiscard]] LauncherError bad_executable_path();

// `other` "Не удалось запустить <path>: <system text>".
[[nodiscard]] LauncherError launch_failed_error(const std::filesystem::path& executable, core::IoError error);

// The rejection value: an object with its members in ascending name order.
[[nodiscard]] nlohmann::json serialize_launcher_error(LauncherError error);

}  // namespace quarvel::launcher
