// app_info, device_id and discord_activity.
#include "launcher/base/json-read.h"
#include "launcher/commands/command-call.h"

namespace quarvel::launcher {
namespace {

// Fixed texts of the build, never asked of the running system.
#if defined(_WIN32)
constexpr std::string_view kBuildOs = "windows";
#else
// The OS text is chosen at compile time by whether _WIN32 is defined, while the architecture is
// "x86_64" on every build.
constexpr std::string_view kBuildOs = "linux";
#endif
constexpr std::string_view kBuildArch = "x86_64";

// compact_json quotes and escapes the text, so a"b becomes "a\"b", and ill-formed UTF-8 shows as
// U+FFFD.
std::string json_string(std::string_view text) { return compact_json(nlohmann::json(std::string(text))); }

}  // namespace

void command_app_info(Call& call) {
  // The object is built as text with its members in the fixed order version, os, arch, pinned_key,
  // and pinned_key is always true.
  call.resolve(R"({"version":)" + json_string(call.app().version()) + R"(,"os":)" + json_string(kBuildOs) +
               R"(,"arch":)" + json_string(kBuildArch) + R"(,"pinned_key":true})");
}

void command_device_id(Call& call) { call.resolve(json_string(call.app().device_id())); }

void command_discord_activity(Call& call) {
  auto state = call.state();
  // Each failure rejects the call with its text and returns, so later arguments are not read once
  // one fails.
  if (!state) return call.reject_text(state.error());
  auto details = call.string_arg("details");
  if (!details) return call.reject_text(details.error());
  auto status = call.string_arg("status");
  if (!status) return call.reject_text(status.error());
  // The settings lock is held only for this expression, never across the send below.
  const bool enabled = state.value()->settings.lock()->discord_rpc;
  // Presence is sent only when discord_rpc is on, and the result of the send is discarded. The
  // call resolves null either way.
  if (enabled) (void)state.value()->presence_tx.send(Presence{details.value(), status.value(), false});
  call.resolve_null();
}

}  // namespace quarvel::launcher
