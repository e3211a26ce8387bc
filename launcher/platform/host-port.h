// What the desktop shell needs from the host: its command handler, the part
// of set-up that belongs to it, and the two settings the shell acts on.
// Nothing here knows GTK; the host side implements it without a window.
#pragma once

#include "core/result.h"

#include <functional>
#include <string>
#include <string_view>

namespace quarvel::platform {

// A command's answer: the JSON text of the value (ok) or of the rejection
// (a launcher-error object or a JSON string).
struct CommandAnswer {
  bool ok = true;
  std::string json;
};

// Called exactly once per command, on any thread; the shell carries the
// answer to the main thread.
using CommandReply = std::function<void(CommandAnswer)>;

// Delivers an application event to the page and to in-process listeners.
// Callable from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

class HostPort {
 public:
  virtual ~HostPort() = default;

  // The host's share of set-up (settings, presence worker, shared state).
  // Main thread, once, when the main window exists. A failure stops the program.
  [[nodiscard]] virtual expected<void, std::string> setup(EventSink& events) = 0;

  // Read on the main thread: whether to start hidden, and at every close
  // request whether to hide instead of closing.
  [[nodiscard]] virtual bool start_minimized() = 0;
  [[nodiscard]] virtual bool close_to_tray() = 0;

  // A host command from the page. Main thread; `args_json` is an object's text.
  virtual void dispatch(const std::string& command, const std::string& args_json, CommandReply reply) = 0;
};

}  // namespace quarvel::platform
