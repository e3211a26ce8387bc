// The shell commands of the plugins the page may call: the folder dialog,
// opening URLs, process control, start with the desktop session, the
// current link and the launcher's own update. The window's commands live
// with the window, the event commands with the bridge.
#pragma once

#include "launcher/config/capability.h"
#include "launcher/config/updater.h"
#include "launcher/platform/main-window.h"
#include "launcher/state/task-pool.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quarvel::platform {

struct PluginCommandOptions {
  const launcher::PermissionAuthority* authority = nullptr;  // its URL scope; must outlive the commands
  std::filesystem::path program;                             // the running program's file
  std::optional<std::filesystem::path> config_home;          // where the autostart entry goes
  launcher::UpdaterSettings updater;
  launcher::UpdaterTarget target;
  // Main thread: the link that started the program, if any.
  std::function<std::optional<std::string>()> current_link;
  // Main thread: start the program anew and end this one (a failure to
  // start leaves this one running); end with a status.
  std::function<expected<void, std::string>()> restart;
  std::function<void(int)> exit;
};

class PluginCommands {
 public:
  // Registers the commands on the window's bridge. Main thread. The window
  // must outlive this object; commands that come after it is gone are not
  // expected (the loop has ended by then).
  // Removes what a killed earlier start of the program left of an update
  // download beside the program, so this must be the running instance.
  PluginCommands(MainWindow& window, PluginCommandOptions options);
  // Ends update downloads still running (see end_downloads), then waits for
  // the commands' tasks.
  ~PluginCommands();
  PluginCommands(const PluginCommands&) = delete;
  PluginCommands& operator=(const PluginCommands&) = delete;

  // Any thread, as the program ends: stops the update downloads, removes
  // their files beside the program and refuses new ones.
  void end_downloads();

 private:
  void add_dialog();
  void add_opener();
  void add_process();
  void add_autostart();
  void add_deep_link();
  void add_updater();

  MainWindow& window_;
  PluginCommandOptions options_;
  std::mutex update_mutex_;
  std::optional<launcher::UpdateInfo> pending_update_;  // the last update that check found
  launcher::UpdateDownloads downloads_;
  launcher::TaskPool tasks_;  // last: joined before the rest goes
};

}  // namespace quarvel::platform
