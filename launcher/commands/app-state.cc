/*
 * Holds the application handle's accessors and the slug rules. The AppState pointer is set and
 * read under one mutex, so a command sees either null or the registered state. game_dir checks a
 * slug before joining it to the library folder.
 */
#include "launcher/commands/app-state.h"

#include "quarvel/build-config.h"
#include "ticket/device.h"

namespace quarvel::launcher {

App::App(Services services) : services_(std::move(services)) {}

std::string_view App::version() const { return build::kVersion; }

std::string App::device_id() const { return services_.device_id ? services_.device_id() : ticket::compute_device_id(); }

void App::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  state_ = std::move(state);
}

std::shared_ptr<AppState> App::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

bool is_valid_slug(std::string_view slug) {
  if (slug.empty()) return false;
  for (const char c : slug) {
    // No '.' or '/' passes, so a valid slug names one entry directly inside the library folder.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

expected<std::filesystem::path, LauncherError> game_dir(const App& app, AppState& state, std::string_view slug) {
  if (!is_valid_slug(slug)) return unexpected(LauncherError::other("bad slug"));
  const auto settings = state.settings.lock();
  return effective_library_dir(*settings, app.dirs()) / std::string(slug);
}

}  // namespace quarvel::launcher
