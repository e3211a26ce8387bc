// The host's shared state and the application handle that every command
// receives. The three locked parts are taken one at a time, never two at once.
#pragma once

#include "core/api.h"
#include "launcher/base/errors.h"
#include "launcher/base/guarded.h"
#include "launcher/games/discord.h"
#include "launcher/games/game-launch.h"
#include "launcher/games/handoff-server.h"
#include "launcher/state/app-dirs.h"
#include "launcher/state/events.h"
#include "launcher/state/path-opener.h"
#include "launcher/state/secret-store.h"
#include "launcher/state/settings.h"
#include "launcher/state/task-pool.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quarvel::launcher {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The installs under way by slug, and the install_game calls accepted but
// whose task has not registered yet: a cancel_install for such a call must
// still reach it. Also the launches under way, which an install of the same
// game must not overlap.
struct InstallRegistry {
  std::map<std::string, CancelFlag> flags;  // slug -> the flag of its install under way
  std::uint64_t accepted = 0;               // install_game calls accepted so far; the last one's number
  std::uint64_t waiting = 0;                // accepted calls that have neither registered nor ended
  // slug -> `accepted` when a cancel found no install of it registered:
  // it ends the calls of that slug numbered up to there. Dropped once no
  // accepted call is waiting.
  std::map<std::string, std::uint64_t> early_cancels;

  // Numbers a newly accepted call.
  std::uint64_t accept() {
    ++waiting;
    return ++accepted;
  }
  // An accepted call has registered, or ended without registering.
  void settle() {
    if (waiting > 0 && --waiting == 0) early_cancels.clear();
  }
  // Whether a cancel came for `slug` after call `number` was accepted.
  [[nodiscard]] bool cancelled_early(const std::string& slug, std::uint64_t number) const {
    const auto found = early_cancels.find(slug);
    return found != early_cancels.end() && found->second >= number;
  }

  // slug -> launches of it that have not yet put the game in the running
  // map nor been refused: an install of the game is refused meanwhile, as
  // for a running game.
  std::map<std::string, unsigned> launching;

  // A launch of `slug` starts: false, and nothing claimed, while an install
  // of the game is registered.
  [[nodiscard]] bool begin_launch(const std::string& slug) {
    if (flags.contains(slug)) return false;
    ++launching[slug];
    return true;
  }
  // The launch that began is over: the game is in the running map or the
  // launch was refused.
  void end_launch(const std::string& slug) {
    const auto found = launching.find(slug);
    if (found != launching.end() && --found->second == 0) launching.erase(found);
  }
};
using InstallFlags = Guarded<InstallRegistry>;

struct AppState {
  AppState(PresenceSender presence, std::shared_ptr<core::HttpClient> client, Settings initial)
      : presence_tx(std::move(presence)), http(std::move(client)), settings("settings", std::move(initial)) {}

  PresenceSender presence_tx;  // usable from any thread
  std::shared_ptr<RunningGames> running = std::make_shared<RunningGames>("running");
  InstallFlags installs{"installs"};
  std::shared_ptr<core::HttpClient> http;
  Guarded<Settings> settings;
};

// What the running application gives commands: its folders and version, the
// desktop services, the worker pool and the managed AppState. The services
// outlive the handle.
class App {
 public:
  struct Services {
    AppDirs dirs;
    EventEmitter* events = nullptr;
    PathOpener* opener = nullptr;
    SecretStore* secrets = nullptr;
    TaskPool* tasks = nullptr;
    std::function<std::string()> device_id;  // empty: the machine's identifier
    HandoffServerOptions handoff;
    // Where launched games' standard streams go: the window keeps its own for
    // them, a host that speaks over its standard streams keeps them clean.
    GameStreams game_streams = GameStreams::Inherited;
  };

  explicit App(Services services);

  [[nodiscard]] const AppDirs& dirs() const { return services_.dirs; }
  [[nodiscard]] std::string_view version() const;
  [[nodiscard]] EventEmitter& events() const { return *services_.events; }
  [[nodiscard]] PathOpener& opener() const { return *services_.opener; }
  [[nodiscard]] SecretStore& secrets() const { return *services_.secrets; }
  [[nodiscard]] TaskPool& tasks() const { return *services_.tasks; }
  [[nodiscard]] std::string device_id() const;
  [[nodiscard]] const HandoffServerOptions& handoff() const { return services_.handoff; }
  [[nodiscard]] GameStreams game_streams() const { return services_.game_streams; }

  // Registers the shared state; once, before commands that need it.
  void manage(std::shared_ptr<AppState> state);
  // The registered state, or null before registration.
  [[nodiscard]] std::shared_ptr<AppState> state() const;

 private:
  Services services_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
};

// The slug's folder in the library in use, or `other` "bad slug". Takes the
// settings lock only while it computes the path; creates nothing.
[[nodiscard]] expected<std::filesystem::path, LauncherError> game_dir(const App& app, AppState& state,
                                                                      std::string_view slug);

// Non-empty, only a-z, 0-9 and '-'.
[[nodiscard]] bool is_valid_slug(std::string_view slug);

}  // namespace quarvel::launcher
