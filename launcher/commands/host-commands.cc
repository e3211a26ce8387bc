// app_info, device_id, the secret commands and launch_game.
#include "launcher/commands/command-call.h"
#include "launcher/games/game-launch.h"
#include "launcher/base/json-read.h"

namespace quarvel::launcher {
namespace {

// Fixed texts of the build, never asked of the running system.
#if defined(_WIN32)
constexpr std::string_view kBuildOs = "windows";
#else
// Chosen when the program is compiled: a build with `_WIN32` defined reports "windows" and every
// other build reports "linux".
constexpr std::string_view kBuildOs = "linux";
#endif
// The same for every build target, since no preprocessor branch selects it.
constexpr std::string_view kBuildArch = "x86_64";

// Passes the text through the JSON library and `compact_json`, so quotes, backslashes and control
// characters come out escaped inside the surrounding quotes.
std::string json_string(std::string_view text) { return compact_json(nlohmann::json(std::string(text))); }

}  // namespace

// Builds the object by joining text. Only `version` comes from the running app, and `pinned_key`
// is always true. For example, version 1.2.0 on Linux gives
// {"version":"1.2.0","os":"linux","arch":"x86_64","pinned_key":true}.
void command_app_info(Call& call) {
  call.resolve(R"({"version":)" + json_string(call.app().version()) + R"(,"os":)" + json_string(kBuildOs) +
               R"(,"arch":)" + json_string(kBuildArch) + R"(,"pinned_key":true})");
}

void command_device_id(Call& call) { call.resolve(json_string(call.app().device_id())); }

// Each failure returns at once through `reject_text`. A key that has no secret yields an empty
// optional and resolves as JSON null, not as a rejection.
void command_secret_get(Call& call) {
  auto key = call.string_arg("key");
  if (!key) return call.reject_text(key.error());
  auto secret = secret_get(call.app().secrets(), key.value());
  if (!secret) return call.reject_text(secret.error());
  call.resolve(secret.value() ? json_string(*secret.value()) : "null");
}

// Both `key` and `value` must read as strings before the store is touched, so a bad `value` leaves
// the stored secret unchanged.
void command_secret_set(Call& call) {
  auto key = call.string_arg("key");
  if (!key) return call.reject_text(key.error());
  auto value = call.string_arg("value");
  if (!value) return call.reject_text(value.error());
  auto stored = secret_set(call.app().secrets(), key.value(), value.value());
  if (!stored) return call.reject_text(stored.error());
  call.resolve_null();
}

void command_secret_delete(Call& call) {
  auto key = call.string_arg("key");
  if (!key) return call.reject_text(key.error());
  auto erased = secret_delete(call.app().secrets(), key.value());
  if (!erased) return call.reject_text(erased.error());
  call.resolve_null();
}

// Rejects before building anything when the state, the `args` member or its parse fails. A parse
// failure is reported as invalid `args`.
void command_launch_game(Call& call) {
  auto state_ref = call.state();
  if (!state_ref) return call.reject_text(state_ref.error());
  auto value = call.member("args");
  if (!value) return call.reject_text(value.error());
  auto args = launch_args_from_json(*value.value());
  if (!args) return call.reject_text(call.invalid_args("args", args.error()));

  App& app = call.app();
  const std::shared_ptr<AppState> state = state_ref.value();
  LaunchContext context;
  context.running = state->running;
  context.presence = state->presence_tx;
  // Reads the settings under their lock on each call, so a `discord_rpc` change saved later is
  // seen by the launch. The lambdas capture the shared state by value, while `app` is captured by
  // reference.
  context.discord_rpc = [state] { return state->settings.lock()->discord_rpc; };
  context.game_dir = [&app, state](std::string_view slug) { return game_dir(app, *state, slug); };
  context.device_id = [&app] { return app.device_id(); };
  EventEmitter* events = &app.events();
  context.emit_game_state = [events](const GameStatePayload& payload) {
    events->emit("game-state", game_state_json(payload));
  };
  context.handoff = app.handoff();

  auto launched = launch_game(context, args.value());
  if (!launched) return call.reject(std::move(launched).error());
  call.resolve_null();
}

}  // namespace quarvel::launcher
