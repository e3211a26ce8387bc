// The host's single command handler: the fifteen command names, their
// arguments read from the call's payload, and one answer per call.
#pragma once

#include "launcher/commands/app-state.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarvel::launcher {

// A call's answer: the compact JSON text of the value (ok) or of the
// rejection (a LauncherError object or a JSON string).
struct CommandAnswer {
  bool ok = true;
  std::string json;
};

// Used exactly once per handled call; on the dispatcher's thread, or on a
// worker thread for `install_game`.
using CommandReply = std::function<void(CommandAnswer)>;

// What the front end sent: normally a JSON object of named arguments, parsed
// or as its text (known to be valid JSON), which is read only as far as a
// command needs: install_game reads its manifest straight from the text.
// Raw bytes are refused by every command that reads a named argument.
struct CommandPayload {
  struct Bytes {
    std::string data;
  };
  struct Text {
    std::string json;
  };
  std::variant<nlohmann::json, Bytes, Text> value = nlohmann::json::object();
};

// Handles one call on the calling thread (except `install_game`, which is
// posted to the app's task pool and answered from there). Returns false for
// an unknown name and leaves `reply` unused: the caller refuses the call with
// unknown_command_text.
bool dispatch_command(App& app, std::string_view name, CommandPayload payload, CommandReply reply);

// The name of every command dispatch_command handles, in its table's order.
[[nodiscard]] std::vector<std::string_view> command_names();

// "Command <name> not found".
[[nodiscard]] std::string unknown_command_text(std::string_view name);

}  // namespace quarvel::launcher
