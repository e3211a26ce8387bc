// launch_game.
#include "launcher/commands/command-call.h"
#include "launcher/games/game-launch.h"

namespace quarvel::launcher {

// Fails early in the same order as the other commands: the state first, then the `args` member,
// then its parse. A parse error is reported as invalid `args`.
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
  // Each lambda holds its own copy of the `shared_ptr`, so the state stays alive for as long as
  // `launch_game` keeps the context, even after this call returns.
  context.discord_rpc = [state] { return state->settings.lock()->discord_rpc; };
  context.game_dir = [&app, state](std::string_view slug) { return game_dir(app, *state, slug); };
  context.device_id = [&app] { return app.device_id(); };
  EventEmitter* events = &app.events();
  context.emit_game_state = [events](const GameStatePayload& payload) {
    events->emit("game-state", game_state_json(payload));
  };
  // `claim` and `end_claim` each lock the installs only for a single `begin_launch` or
  // `end_launch` call, copying the slug into a `std::string` for it.
  context.claim = [state](std::string_view slug) { return state->installs.lock()->begin_launch(std::string(slug)); };
  context.end_claim = [state](std::string_view slug) { state->installs.lock()->end_launch(std::string(slug)); };
  context.handoff = app.handoff();
  context.streams = app.game_streams();

  auto launched = launch_game(context, args.value());
  // The launch error goes to `reject` as it is, not converted to text.
  if (!launched) return call.reject(std::move(launched).error());
  call.resolve_null();
}

}  // namespace quarvel::launcher
