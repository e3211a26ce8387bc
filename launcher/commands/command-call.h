// One command call inside the dispatcher: argument reading with the
// dispatcher's refusal texts, and the single answer. Internal to the host.
#pragma once

#include "launcher/commands/dispatcher.h"

#include <memory>
#include <optional>

namespace quarvel::launcher {

class Call {
 public:
  Call(App& app, std::string name, CommandPayload payload, CommandReply reply);

  [[nodiscard]] App& app() const { return *app_; }
  [[nodiscard]] const std::string& name() const { return name_; }

  // The registered AppState, or the refusal text when none is registered.
  [[nodiscard]] expected<std::shared_ptr<AppState>, std::string> state() const;
  // The member `key` of the argument object, or the refusal text.
  [[nodiscard]] expected<const nlohmann::json*, std::string> member(std::string_view key) const;
  // The same for an optional argument: null when the member is absent.
  [[nodiscard]] expected<const nlohmann::json*, std::string> optional_member(std::string_view key) const;
  // For arguments given as text: the text of member `key`, which `member`
  // then never reads (the others are read now); nothing when the arguments
  // are not text or lack the member. The text lives until forget_text().
  [[nodiscard]] std::optional<std::string_view> member_text(std::string_view key);
  // Drops the arguments' text once member_text's value has been read.
  void forget_text();
  [[nodiscard]] expected<std::string, std::string> string_arg(std::string_view key) const;
  [[nodiscard]] expected<bool, std::string> bool_arg(std::string_view key) const;
  // "invalid args `<key>` for command `<name>`: <description>".
  [[nodiscard]] std::string invalid_args(std::string_view key, std::string_view description) const;

  void resolve(std::string json_text);
  void resolve_null() { resolve("null"); }
  void reject_text(std::string_view text);
  void reject(LauncherError error);

 private:
  App* app_;
  std::string name_;
  // The arguments as read, for a payload given as text.
  [[nodiscard]] const nlohmann::json& parsed_text() const;

  CommandPayload payload_;
  mutable std::optional<nlohmann::json> parsed_;
  CommandReply reply_;
};

// The command bodies, one per name, by the file that holds them.
// app-commands.cc
void command_app_info(Call& call);
void command_device_id(Call& call);
void command_discord_activity(Call& call);
// secret-commands.cc
void command_secret_get(Call& call);
void command_secret_set(Call& call);
void command_secret_delete(Call& call);
// settings-commands.cc
void command_get_settings(Call& call);
void command_save_settings(Call& call);
// game-commands.cc
void command_installed_games(Call& call);
void command_install_game(Call& call);
void command_cancel_install(Call& call);
void command_uninstall_game(Call& call);
void command_running_games(Call& call);
void command_open_game_dir(Call& call);
// launch-commands.cc
void command_launch_game(Call& call);

}  // namespace quarvel::launcher
