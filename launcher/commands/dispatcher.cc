/*
 * Maps each command name to its body and implements Call, the per-call view of the arguments and
 * the single reply. dispatch_command finds the name in a fixed table, builds a Call that owns the
 * payload and reply, and runs the body on the calling thread. Text arguments are parsed lazily and
 * cached in parsed_; member_text lets a command take one argument's text and parse the rest
 * without it. Each answer method clears the reply before using it, so only the first answer is
 * sent.
 */
#include "launcher/commands/dispatcher.h"

#include "launcher/base/json-read.h"
#include "launcher/commands/call-text.h"
#include "launcher/commands/command-call.h"

#include <array>
#include <utility>

namespace quarvel::launcher {
namespace {

struct Command {
  std::string_view name;
  void (*run)(Call&);
};

// dispatch_command scans this table in order, and command_names lists it in the same order.
constexpr std::array<Command, 15> kCommands = {{
    {"app_info", command_app_info},
    {"device_id", command_device_id},
    {"secret_get", command_secret_get},
    {"secret_set", command_secret_set},
    {"secret_delete", command_secret_delete},
    {"get_settings", command_get_settings},
    {"save_settings", command_save_settings},
    {"installed_games", command_installed_games},
    {"install_game", command_install_game},
    {"cancel_install", command_cancel_install},
    {"uninstall_game", command_uninstall_game},
    {"launch_game", command_launch_game},
    {"running_games", command_running_games},
    {"open_game_dir", command_open_game_dir},
    {"discord_activity", command_discord_activity},
}};

}  // namespace

Call::Call(App& app, std::string name, CommandPayload payload, CommandReply reply)
    : app_(&app), name_(std::move(name)), payload_(std::move(payload)), reply_(std::move(reply)) {}

expected<std::shared_ptr<AppState>, std::string> Call::state() const {
  auto state = app_->state();
  if (!state) {
    return unexpected("state not managed for field `state` on command `" + name_ +
                      "`: the application state is not registered yet");
  }
  return state;
}

expected<const nlohmann::json*, std::string> Call::optional_member(std::string_view key) const {
  // A bytes payload has no named members, so it is refused even when the key is optional.
  if (std::holds_alternative<CommandPayload::Bytes>(payload_.value)) {
    return unexpected("command " + name_ + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
  }
  const auto& args = std::holds_alternative<CommandPayload::Text>(payload_.value)
                         ? parsed_text()
                         : std::get<nlohmann::json>(payload_.value);
  // Arguments that are not an object read as absent, so member reports the key as missing rather
  // than giving a type error.
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  if (found == args.end()) return nullptr;
  // The too-deep mark left by parse_args_text is refused only when a command asks for that key.
  if (is_too_deep(*found)) return unexpected(invalid_args(key, kTooDeepDescription));
  return &*found;
}

expected<const nlohmann::json*, std::string> Call::member(std::string_view key) const {
  auto found = optional_member(key);
  if (found && found.value() == nullptr) {
    return unexpected("command " + name_ + " missing required key " + std::string(key));
  }
  return found;
}

const nlohmann::json& Call::parsed_text() const {
  if (!parsed_) parsed_ = parse_args_text(std::get<CommandPayload::Text>(payload_.value).json);
  return *parsed_;
}

std::optional<std::string_view> Call::member_text(std::string_view key) {
  const auto* text = std::get_if<CommandPayload::Text>(&payload_.value);
  // Once parsed_ exists, member already serves every argument from it, so the text path is closed.
  if (text == nullptr || parsed_) return std::nullopt;
  const auto members = object_member_texts(text->json);
  if (!members) return std::nullopt;
  for (const auto& member : *members) {
    if (member.name != key) continue;
    // One nested too deep is refused as any other argument is.
    if (!nests_within(member.value, kMaxCallNesting - 2)) return std::nullopt;
    // Parses every other member now, skipping this one, so member later finds it absent instead of
    // building its tree.
    parsed_ = parse_args_text(text->json, kMaxCallNesting, key);
    return member.value;
  }
  return std::nullopt;
}

void Call::forget_text() {
  // Clears the text that member_text's views point into; those views dangle after this.
  if (auto* text = std::get_if<CommandPayload::Text>(&payload_.value)) *text = {};
}

std::string Call::invalid_args(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + std::string(description);
}

expected<std::string, std::string> Call::string_arg(std::string_view key) const {
  auto value = member(key);
  if (!value) return unexpected(std::move(value).error());
  if (!value.value()->is_string()) return unexpected(invalid_args(key, invalid_type(*value.value(), "a string")));
  return value.value()->get<std::string>();
}

expected<bool, std::string> Call::bool_arg(std::string_view key) const {
  auto value = member(key);
  if (!value) return unexpected(std::move(value).error());
  if (!value.value()->is_boolean()) return unexpected(invalid_args(key, invalid_type(*value.value(), "a boolean")));
  return value.value()->get<bool>();
}

void Call::resolve(std::string json_text) {
  // Moving the reply out first makes any second answer a no-op.
  auto reply = std::exchange(reply_, nullptr);
  if (reply) reply(CommandAnswer{true, std::move(json_text)});
}

void Call::reject_text(std::string_view text) {
  auto reply = std::exchange(reply_, nullptr);
  if (reply) reply(CommandAnswer{false, compact_json(nlohmann::json(std::string(text)))});
}

void Call::reject(LauncherError error) {
  auto reply = std::exchange(reply_, nullptr);
  if (reply) reply(CommandAnswer{false, compact_json(serialize_launcher_error(std::move(error)))});
}

bool dispatch_command(App& app, std::string_view name, CommandPayload payload, CommandReply reply) {
  for (const auto& command : kCommands) {
    if (command.name != name) continue;
    Call call(app, std::string(name), std::move(payload), std::move(reply));
    // The Call is destroyed when the body returns, so a body that answers later must move the Call
    // elsewhere.
    command.run(call);
    return true;
  }
  return false;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& command : kCommands) names.push_back(command.name);
  return names;
}

std::string unknown_command_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace quarvel::launcher
