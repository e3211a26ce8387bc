/*
 * Runs the window-free start-up in a fixed order: settings are read first because they decide both
 * the idle presence and the hidden start. The HTTP client, presence sender and settings are then
 * moved into one shared `AppState`, which is registered with the app and returned with the hidden
 * flag.
 */
#include "launcher/commands/setup.h"

#include "launcher/base/internal-fault.h"
#include "quarvel/build-config.h"

#include <algorithm>

namespace quarvel::launcher {

// `start_minimized` wins without looking at the arguments. The arguments match only as whole
// strings, so "--minimized=1" does not count.
bool wants_hidden_start(const Settings& settings, std::span<const std::string> program_args) {
  if (settings.start_minimized) return true;
  return std::ranges::find(program_args, std::string_view("--minimized")) != program_args.end();
}

HostStart setup_host(App& app, const std::function<PresenceSender()>& start_presence,
                     std::span<const std::string> program_args) {
  Settings settings = load_settings(app.dirs());
  PresenceSender presence = start_presence();
  if (settings.discord_rpc) (void)presence.send(idle_presence());
  const bool hidden = wants_hidden_start(settings, program_args);

  auto http = core::build_http_client(build::kHttpUserAgent);
  // Start-up cannot go on without an HTTP client, so a failure here is an internal fault rather
  // than a returned error.
  if (!http) internal_fault("http client");
  // `presence` and `settings` are moved in, so the locals must not be used after this line.
  auto state = std::make_shared<AppState>(std::move(presence), std::move(http).value(), std::move(settings));
  app.manage(state);
  return HostStart{std::move(state), hidden};
}

}  // namespace quarvel::launcher
