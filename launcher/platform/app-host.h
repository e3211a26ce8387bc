// The host behind the window: the application handle with its desktop
// services (Secret Service, GIO opener, worker pool), the host's set-up and
// the command dispatcher.
#pragma once

#include "launcher/commands/app-state.h"
#include "launcher/commands/setup.h"
#include "launcher/platform/desktop-services.h"
#include "launcher/platform/host-port.h"

#include <memory>
#include <string>
#include <vector>

namespace quarvel::platform {

class AppHost final : public HostPort {
 public:
  explicit AppHost(std::vector<std::string> program_args) : program_args_(std::move(program_args)) {}

  expected<void, std::string> setup(EventSink& events) override;
  bool start_hidden() override { return start_.start_hidden; }
  bool close_to_tray() override;
  void dispatch(const std::string& command, const nlohmann::json& args, CommandReply reply) override;
  void dispatch_text(const std::string& command, std::string args_json, CommandReply reply) override;

 private:
  void dispatch_payload(const std::string& command, launcher::CommandPayload payload, CommandReply reply);

  std::vector<std::string> program_args_;
  DesktopServices desktop_;
  std::unique_ptr<launcher::App> app_;
  launcher::HostStart start_;
};

}  // namespace quarvel::platform
