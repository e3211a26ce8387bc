/*
 * Ties the window's host port to the launcher application. setup builds the App from the desktop
 * services and runs the host set-up. After that, both dispatch forms wrap their arguments, as a
 * parsed tree or as raw text, in one payload and route it through dispatch_payload. A call that
 * arrives before setup, or names an unknown command, is answered with the unknown-command text.
 */
#include "launcher/platform/app-host.h"

#include "launcher/base/internal-fault.h"
#include "launcher/base/json-read.h"
#include "launcher/games/discord.h"

namespace quarvel::platform {

expected<void, std::string> AppHost::setup(EventSink& events) {
  app_ = std::make_unique<launcher::App>(desktop_.for_app(events));
  start_ = launcher::setup_host(
      *app_, [] { return launcher::spawn_discord_worker(); }, program_args_);
  return {};
}

bool AppHost::close_to_tray() {
  // Asking before setup has registered the state is an internal fault, not a silent default.
  if (!start_.state) launcher::internal_fault("state asked for before it was registered");
  return start_.state->settings.lock()->close_to_tray;
}

void AppHost::dispatch(const std::string& command, const nlohmann::json& args, CommandReply reply) {
  launcher::CommandPayload payload;
  payload.value = args;
  dispatch_payload(command, std::move(payload), std::move(reply));
}

void AppHost::dispatch_text(const std::string& command, std::string args_json, CommandReply reply) {
  launcher::CommandPayload payload;
  payload.value = launcher::CommandPayload::Text{std::move(args_json)};
  dispatch_payload(command, std::move(payload), std::move(reply));
}

void AppHost::dispatch_payload(const std::string& command, launcher::CommandPayload payload, CommandReply reply) {
  if (!app_) {
    reply({false, launcher::compact_json(nlohmann::json(launcher::unknown_command_text(command)))});
    return;
  }
  auto shared = std::make_shared<CommandReply>(std::move(reply));
  if (!launcher::dispatch_command(*app_, command, std::move(payload),
                                  [shared](CommandAnswer answer) { (*shared)(std::move(answer)); })) {
    (*shared)({false, launcher::compact_json(nlohmann::json(launcher::unknown_command_text(command)))});
  }
}

}  // namespace quarvel::platform
