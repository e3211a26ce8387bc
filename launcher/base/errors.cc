/*
 * Maps engine and I/O failures to LauncherError and turns a LauncherError into the JSON rejection
 * object for the front end. launcher_error_kind gives each alternative its "kind" tag.
 * serialize_launcher_error adds the fields of the alternatives that carry data. The helpers with
 * fixed messages all build Other values, and their user-facing texts are in Russian.
 */
#include "launcher/base/errors.h"

#include "launcher/base/display-text.h"

#include <nlohmann/json.hpp>

#include <type_traits>

namespace quarvel::launcher {

std::string_view launcher_error_kind(const LauncherError& error) {
  // Each branch is chosen at compile time. The static_assert makes a new alternative added to the
  // variant fail to compile until it gets its own tag here.
  return std::visit(
      [](const auto& e) -> std::string_view {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, LauncherError::Cancelled>) return "cancelled";
        else if constexpr (std::is_same_v<E, LauncherError::NoSpace>) return "no_space";
        else if constexpr (std::is_same_v<E, LauncherError::LinkExpired>) return "link_expired";
        else if constexpr (std::is_same_v<E, LauncherError::Signature>) return "signature";
        else if constexpr (std::is_same_v<E, LauncherError::FilesChanged>) return "files_changed";
        else if constexpr (std::is_same_v<E, LauncherError::AlreadyRunning>) return "already_running";
        else if constexpr (std::is_same_v<E, LauncherError::NotInstalled>) return "not_installed";
        else {
          static_assert(std::is_same_v<E, LauncherError::Other>);
          return "other";
        }
      },
      error.value);
}

// Only Cancelled, NoSpace, LinkExpired and Signature keep a kind of their own. Every other engine
// error becomes other, carrying the text of core::install_error_message.
LauncherError launcher_error_from_install_error(core::InstallError error) {
  using IE = core::InstallError;
  if (std::holds_alternative<IE::Cancelled>(error.value)) return {LauncherError::Cancelled{}};
  if (const auto* no_space = std::get_if<IE::NoSpace>(&error.value)) {
    return {LauncherError::NoSpace{no_space->needed, no_space->available}};
  }
  if (std::holds_alternative<IE::LinkExpired>(error.value)) return {LauncherError::LinkExpired{}};
  if (const auto* signature = std::get_if<IE::Signature>(&error.value)) {
    return {LauncherError::Signature{std::string(core::signature_error_message(signature->error))}};
  }
  return LauncherError::other(core::install_error_message(error));
}

LauncherError io_error_to_launcher_error(core::IoError error) { return LauncherError::other(error.message()); }

LauncherError install_under_way() { return LauncherError::other("Установка уже идёт"); }

LauncherError bad_executable_path() { return LauncherError::other("bad executable path"); }

LauncherError launch_failed_error(const std::filesystem::path& executable, core::IoError error) {
  // display_path shows ill-formed bytes of the path as U+FFFD, so the message stays well-formed
  // UTF-8.
  return LauncherError::other("Не удалось запустить " + display_path(executable) + ": " + error.message());
}

// The error is taken by value so that its strings can be moved into the JSON. nlohmann::json
// objects keep their members sorted by name, so NoSpace gives
// {"available":…,"kind":"no_space","needed":…}.
nlohmann::json serialize_launcher_error(LauncherError error) {
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = launcher_error_kind(error);
  // Cancelled, LinkExpired, AlreadyRunning and NotInstalled add nothing, so their object holds
  // only "kind".
  std::visit(
      [&out](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, LauncherError::NoSpace>) {
          out["needed"] = e.needed;
          out["available"] = e.available;
        } else if constexpr (std::is_same_v<E, LauncherError::Signature> || std::is_same_v<E, LauncherError::Other>) {
          out["message"] = std::move(e.message);
        } else if constexpr (std::is_same_v<E, LauncherError::FilesChanged>) {
          out["files"] = std::move(e.files);
        }
      },
      std::move(error.value));
  return out;
}

}  // namespace quarvel::launcher
