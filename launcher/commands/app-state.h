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
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quarvel::launcher {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using InstallFlags = Guarded<std::map<std::string, CancelFlag>>;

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
