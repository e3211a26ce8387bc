// get_settings and save_settings.
#include "launcher/base/display-text.h"
#include "launcher/base/json-read.h"
#include "launcher/commands/command-call.h"

namespace quarvel::launcher {

void command_get_settings(Call& call) {
  auto state = call.state();
  if (!state) return call.reject_text(state.error());
  // Copies the settings while the lock guard lives only to the end of this statement, so the
  // answer is built without holding the lock.
  const Settings settings = *state.value()->settings.lock();

  // The JSON library keeps object members sorted by name, which is the
  // answer's order.
  nlohmann::json out = nlohmann::json::object();
  out["api_url"] = settings.api_url;
  // Absent optional settings appear as JSON null rather than being left out.
  out["library_dir"] = settings.library_dir ? nlohmann::json(*settings.library_dir) : nlohmann::json(nullptr);
  out["concurrency"] = settings.concurrency;
  out["max_mbps"] = settings.max_mbps ? nlohmann::json(*settings.max_mbps) : nlohmann::json(nullptr);
  out["close_to_tray"] = settings.close_to_tray;
  out["start_minimized"] = settings.start_minimized;
  out["starfield"] = settings.starfield;
  out["discord_rpc"] = settings.discord_rpc;
  out["notifications"] = settings.notifications;
  out["branches"] = settings.branches;
  // Always present: the resolved folder from the settings and the app's directories, even when
  // `library_dir` is null.
  out["effective_library_dir"] = display_path(effective_library_dir(settings, call.app().dirs()));
  call.resolve(compact_json(out));
}

// Order matters: parse, check values, write the file, update presence, then replace the settings
// in memory. A failed write rejects and leaves both the presence and the live settings unchanged.
void command_save_settings(Call& call) {
  auto state_ref = call.state();
  if (!state_ref) return call.reject_text(state_ref.error());
  auto value = call.member("settings");
  if (!value) return call.reject_text(value.error());
  auto read = settings_from_json(*value.value());
  if (!read) return call.reject_text(call.invalid_args("settings", read.error()));
  Settings settings = std::move(read).value();
  if (auto checked = check_settings_values(settings); !checked) {
    return call.reject_text(call.invalid_args("settings", checked.error()));
  }
  AppState& state = *state_ref.value();

  // Read before saving so that only a real change of `discord_rpc` sends a presence message.
  const bool was_on = state.settings.lock()->discord_rpc;
  if (auto saved = save_settings_file(settings, call.app().dirs()); !saved) {
    return call.reject_text(saved.error().message());
  }
  // Turning the option on sends the idle presence and turning it off sends an empty one. An
  // unchanged option sends nothing.
  if (settings.discord_rpc != was_on) {
    (void)state.presence_tx.send(settings.discord_rpc ? std::optional<Presence>(idle_presence()) : std::nullopt);
  }
  *state.settings.lock() = std::move(settings);
  call.resolve_null();
}

}  // namespace quarvel::launcher
