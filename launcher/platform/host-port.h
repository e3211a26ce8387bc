// What the desktop shell needs from the host: its command handler, the part
// of set-up that belongs to it, and the two settings the shell acts on.
#pragma once

#include "core/result.h"
#include "launcher/commands/call-text.h"
#include "launcher/commands/dispatcher.h"
#include "launcher/state/events.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quarvel::platform {

using launcher::CommandAnswer;
using launcher::CommandReply;  // called exactly once, on any thread
using EventSink = launcher::EventEmitter;

class HostPort {
 public:
  virtual ~HostPort() = default;

  // The host's share of set-up (settings, presence worker, shared state).
  // Main thread, once, when the main window exists. A failure stops the program.
  [[nodiscard]] virtual expected<void, std::string> setup(EventSink& events) = 0;

  // After setup, main thread: whether this start is hidden; and, read at
  // every close request, whether closing hides the window.
  [[nodiscard]] virtual bool start_hidden() = 0;
  [[nodiscard]] virtual bool close_to_tray() = 0;

  // A host command from the page. Main thread.
  virtual void dispatch(const std::string& command, const nlohmann::json& args, CommandReply reply) = 0;
  // The same with the arguments as JSON text (known to be valid), which a
  // host may read only as far as the command needs. By default it is parsed
  // and handed to dispatch.
  virtual void dispatch_text(const std::string& command, std::string args_json, CommandReply reply) {
    dispatch(command, launcher::parse_args_text(args_json), std::move(reply));
  }
};

}  // namespace quarvel::platform
