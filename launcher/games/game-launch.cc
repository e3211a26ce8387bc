/*
 * Launches an installed game and follows it to its exit. launch_game runs its checks in a fixed
 * order: the game folder, the install claim, the install record, changed files, the running map,
 * the executable path and a shared folder lock. Only then does it start the hand-off server, spawn
 * the process, record it in the running map, set the presence and emit the running event. A
 * detached watcher thread then takes over the folder lock, waits for the process, removes it from
 * the map, restores the idle presence and emits the exit event with play time.
 */
#include "launcher/games/game-launch.h"

#include "core/changes.h"
#include "core/folder-lock.h"
#include "core/json-text.h"
#include "core/scan.h"
#include "core/state.h"
#include "launcher/base/internal-fault.h"
#include "launcher/base/json-read.h"
#include "launcher/games/game-process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace quarvel::launcher {
namespace {

constexpr const char* kPresenceState = "Quarvel";

// Holds its own copies and the moved folder lock, so it outlives the launch context that built it.
struct Watcher {
  pid_t pid;
  core::FolderLock folder;  // held while the game runs
  std::string slug;
  std::shared_ptr<RunningGames> running;
  PresenceSender presence;
  std::function<void(const GameStatePayload&)> emit;
  bool discord_rpc;  // as it was at launch
};

void watch_game_process(Watcher watcher) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::int32_t> exit_code = wait_game_exit(watcher.pid);
  // Releasing the folder lock as soon as the game exits, before the map and events, lets a waiting
  // install or uninstall go ahead.
  watcher.folder = {};
  // Once erased, a new launch of this slug passes the already-running check.
  watcher.running->lock()->erase(watcher.slug);
  if (watcher.discord_rpc) (void)watcher.presence.send(idle_presence());
  // Play time runs from when the watcher starts, not from the spawn, on the steady clock.
  const auto played = std::chrono::steady_clock::now() - started;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(played).count();
  watcher.emit(GameStatePayload{watcher.slug, false, exit_code, seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0});
}

// A launch's claim on its game against this process's installs of it,
// from before the launch looks at the game until the launch ends: by then
// the game is in the running map, or the launch has been refused.
class Claim {
 public:
  Claim(const LaunchContext& context, std::string_view slug) : context_(context), slug_(slug) {
    // When either hook is empty no claim is taken and the launch is treated as holding it.
    held_ = !context_.claim || !context_.end_claim || context_.claim(slug_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() {
    // end_claim is called only for a claim that succeeded and only when both hooks exist.
    if (held_ && context_.claim && context_.end_claim) context_.end_claim(slug_);
  }

  [[nodiscard]] bool held() const { return held_; }

 private:
  // Kept by reference and view: the context and slug must outlive the Claim, as they do inside
  // launch_game.
  const LaunchContext& context_;
  std::string_view slug_;
  bool held_ = false;
};

}  // namespace

expected<LaunchArgs, std::string> launch_args_from_json(const nlohmann::json& value) {
  static constexpr const char* kNames[] = {"slug", "title", "ticket", "api_url"};
  LaunchArgs args;
  // `fields[i]` pairs with `kNames[i]`, for arrays by position and for objects by name.
  std::string* const fields[] = {&args.slug, &args.title, &args.ticket, &args.api_url};
  if (value.is_array()) {
    if (value.size() > 4) {
      return unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    if (value.size() < 4) {
      return unexpected("invalid length " + std::to_string(value.size()) +
                        ", expected struct LaunchArgs with 4 elements");
    }
  } else if (!value.is_object()) {
    return unexpected(invalid_type(value, "struct LaunchArgs"));
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const nlohmann::json* member = nullptr;
    if (value.is_array()) {
      member = &value[i];
    } else if (const auto found = value.find(kNames[i]); found != value.end()) {
      member = &*found;
    } else {
      return unexpected("missing field `" + std::string(kNames[i]) + "`");
    }
    // The first non-string member ends the read; fields already filled are discarded with `args`.
    if (!member->is_string()) return unexpected(invalid_type(*member, "a string"));
    *fields[i] = member->get<std::string>();
  }
  return args;
}

std::string game_state_json(const GameStatePayload& payload) {
  std::string out = "{\"slug\":";
  core::append_json_string(out, payload.slug);
  out += payload.running ? ",\"running\":true" : ",\"running\":false";
  // A game ended by a signal gives e.g.
  // {"slug":"x","running":false,"exit_code":null,"play_seconds":42}.
  out += ",\"exit_code\":" + (payload.exit_code ? std::to_string(*payload.exit_code) : std::string("null"));
  out += ",\"play_seconds\":" + std::to_string(payload.play_seconds) + "}";
  return out;
}

// GCC 12 at -O2 takes the passed-on error of `game_dir` for uninitialised
// variant storage; the value is always initialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
expected<void, LauncherError> launch_game(const LaunchContext& context, const LaunchArgs& args) {
  auto dir = context.game_dir(args.slug);
  if (!dir) return unexpected(std::move(dir).error());
  // Taken after the folder lookup and before the record is read, so this process's installs cannot
  // change the record during the checks; it ends when the function returns.
  const Claim claim(context, args.slug);
  if (!claim.held()) return unexpected(install_under_way());
  const auto record = core::load_install_state(*dir);
  if (!record) return unexpected(LauncherError{LauncherError::NotInstalled{}});
  if (!record->complete) return unexpected(LauncherError{LauncherError::FilesChanged{}});
  if (auto changed = core::changed_files(*record, *dir); !changed.empty()) {
    return unexpected(LauncherError{LauncherError::FilesChanged{std::move(changed)}});
  }
  // Checked under the claim, so two launches in this process cannot both pass when claims are in
  // use.
  if (context.running->lock()->contains(args.slug)) return unexpected(LauncherError{LauncherError::AlreadyRunning{}});
  const auto program = core::safe_join(*dir, record->executable);
  if (!program) return unexpected(bad_executable_path());
  // Shared with this process's other holders and with games that other
  // processes run from the folder; refused while another process installs
  // or uninstalls it.
  auto folder = core::lock_folder(*dir, false, core::FolderHold::Shared);
  // `busy` means another process holds the folder for an install or uninstall.
  if (!folder) {
    if (folder.error().busy) return unexpected(install_under_way());
    return unexpected(io_error_to_launcher_error(std::move(folder.error().error)));
  }

  const HandoffPayload payload{args.api_url, context.device_id(), args.slug, args.ticket};
  // The address is host:port/token, handed to the game in QUARVEL_HANDOFF.
  auto address = start_handoff_server(payload, context.handoff);
  if (!address) return unexpected(io_error_to_launcher_error(std::move(address).error()));

  // Done after every check and just before the spawn.
  grant_owner_execute(*program);
  const auto pid = spawn_game_process(
      {*program,
       record->args,
       *dir,
       {{"QUARVEL_HANDOFF", std::move(*address)}, {"QUARVEL_API", args.api_url}, {"QUARVEL_GAME", args.slug}},
       context.streams});
  if (!pid) return unexpected(launch_failed_error(*program, pid.error()));

  // Inserted before the claim ends on return, so an install arriving next sees the game as
  // running.
  context.running->lock()->insert_or_assign(args.slug, static_cast<std::uint32_t>(*pid));
  if (context.discord_rpc()) (void)context.presence.send(Presence{"Играет в " + args.title, kPresenceState, true});
  context.emit_game_state(GameStatePayload{args.slug, true, std::nullopt, 0});

  Watcher watcher{*pid,
                  std::move(folder).value(),
                  args.slug,
                  context.running,
                  context.presence,
                  context.emit_game_state,
                  context.discord_rpc()};
  // The folder lock moved into the watcher keeps the folder shared-locked until the game exits.
  try {
    std::thread(watch_game_process, std::move(watcher)).detach();
  } catch (const std::system_error&) {
    internal_fault("unable to start the game watcher thread");
  }
  return {};
}

#pragma GCC diagnostic pop

}  // namespace quarvel::launcher
