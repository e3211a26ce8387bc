// Stands in for the host's command dispatcher until it is wired in: the
// default settings, and every host command refused with a plain text.
#pragma once

#include "launcher/platform/host-port.h"

namespace quarvel::platform {

class PlaceholderHost final : public HostPort {
 public:
  expected<void, std::string> setup(EventSink&) override { return {}; }
  bool start_minimized() override { return false; }
  bool close_to_tray() override { return true; }
  void dispatch(const std::string& command, const std::string&, CommandReply reply) override;
};

}  // namespace quarvel::platform
