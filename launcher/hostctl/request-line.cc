#include "launcher/hostctl/request-line.h"

#include "launcher/commands/call-text.h"
#include "launcher/commands/json-read.h"

#include <memory>
#include <utility>

namespace quarvel::launcher {

void handle_request_line(App& app, std::string_view line, RequestAnswer answer) {
  const auto request = parse_call_text(line);
  const std::string id = request.is_object() && request.contains("id") ? compact_json(request["id"]) : "null";
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    answer(id, CommandAnswer{false, R"("request line is not {\"id\":…,\"cmd\":\"NAME\",\"args\":{…}}")"});
    return;
  }
  const std::string command = request["cmd"].get<std::string>();
  CommandPayload payload;
  if (request.contains("args")) payload.value = request["args"];

  auto shared = std::make_shared<RequestAnswer>(std::move(answer));
  auto reply = [shared, id](CommandAnswer result) { (*shared)(id, std::move(result)); };
  if (!dispatch_command(app, command, std::move(payload), reply)) {
    reply(CommandAnswer{false, compact_json(nlohmann::json(unknown_command_text(command)))});
  }
}

}  // namespace quarvel::launcher
