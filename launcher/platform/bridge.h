// The message bridge between the page and the host. The shell injects an
// internals object into the top frame of its own pages only; every call
// carries that page load's secret, and the view must show the application's
// origin when the call arrives. Host commands go to the HostPort, names of
// the form "group:command" to the shell's own command table.
#pragma once

#include "launcher/platform/host-port.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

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
  void add_shell_command(std::string name, ShellCommand command);
  void add_listener(EventListener listener);

  // Any thread: to in-process listeners, then to the page (if it is one of
  // the application's own pages).
  void emit(std::string_view event, std::string payload_json) override;

  [[nodiscard]] bool is_app_uri(std::string_view uri) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quarvel::platform
