// Events from the host to the front end ("install-progress", "game-state").
#pragma once

#include <string>
#include <string_view>

namespace quarvel::launcher {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Delivers `payload_json` (compact JSON text) to every listener of `event`.
  // Called from any thread, also several at once; failures are not reported.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace quarvel::launcher
