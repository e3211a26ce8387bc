// The message bridge between the page and the host. The shell injects an
// internals object into the top frame of its own pages only; every call
// carries that page load's secret, and the view must show the application's
// origin when the call arrives. Host commands go to the HostPort; names of
// the form "group.command" are the shell's own commands, which run only when
// the permission authority grants them to the calling page.
#pragma once

#include "launcher/config/capability.h"
#include "launcher/platform/host-port.h"

#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quarvel::platform {

// The global name of the internals object in the page.
inline constexpr std::string_view kInternalsName = "__QUARVEL_INTERNALS__";

// A shell command: main thread; answers exactly once through `reply`.
using ShellCommand = std::function<void(const nlohmann::json& args, CommandReply reply)>;

// Called on the main thread for every emitted event, before it goes to the page.
using EventListener = std::function<void(std::string_view event, const std::string& payload_json)>;

class Bridge final : public EventSink {
 public:
  // Main thread, before the view's first load. `origin` is
  // "<scheme>://localhost"; `manager` must be the view's content manager.
  Bridge(WebKitWebView* view, WebKitUserContentManager* manager, std::string origin);
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Main thread. The host that answers non-shell commands; may be null
  // (then every host command is refused).
  void set_host(HostPort* host);
  // Main thread. The authority that every shell command passes, and the
  // label of the window this bridge serves. Without one every shell command
  // is refused. `authority` must outlive the bridge.
  void set_authority(const launcher::PermissionAuthority* authority, std::string window_label);
  // Main thread. `key` in the capability's notation, e.g. "window.minimize".
  void add_shell_command(std::string key, ShellCommand command);
  // Main thread. A command that the shell's own page scripts call (the
  // page's alert, for one): it needs the page's secret like every call, but
  // no grant of the capability. `key` must not be a shell command's key.
  void add_page_command(std::string key, ShellCommand command);
  // Main thread, before the view's first load. The body of a function that
  // runs in every application page at its start, after the internals object
  // exists, with that object as its one parameter `internals`.
  void add_page_script(std::string body);
  void add_listener(EventListener listener);

  // Any thread: to in-process listeners, then to the page when it is one of
  // the application's own pages and has listened to `event`.
  void emit(std::string_view event, std::string payload_json) override;

  [[nodiscard]] bool is_app_uri(std::string_view uri) const;

  struct State;

 private:
  void add_event_commands();

  std::shared_ptr<State> state_;
};

}  // namespace quarvel::platform
