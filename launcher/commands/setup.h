// The host's share of start-up, which needs no window: the settings, the
// presence worker, the hidden-start decision and the shared state.
#pragma once

#include "launcher/commands/app-state.h"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace quarvel::launcher {

struct HostStart {
  std::shared_ptr<AppState> state;
  bool start_hidden = false;
};

// "--minimized" exactly, anywhere in the program's own arguments (its path
// included); read only when `start_minimized` is off.
[[nodiscard]] bool wants_hidden_start(const Settings& settings, std::span<const std::string> program_args);

// In order: loads the settings, starts the presence worker through
// `start_presence`, sends the idle presence when `discord_rpc` is on, decides
// the hidden start, builds the HTTP client (an internal fault when it cannot)
// and registers the state with `app`. Main thread, once.
[[nodiscard]] HostStart setup_host(App& app, const std::function<PresenceSender()>& start_presence,
                                   std::span<const std::string> program_args);

}  // namespace quarvel::launcher
