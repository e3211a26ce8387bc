/*
 * Turns one request line into a dispatcher call. The line is split into a parsed head and the raw
 * span of its arguments, and the head must be an object with a string cmd. That span is then cut
 * out of the line in place and becomes the command's text payload.
 */
#include "launcher/hostctl/request-line.h"

#include "launcher/base/json-read.h"
#include "launcher/commands/call-text.h"

#include <memory>
#include <utility>

namespace quarvel::launcher {

void handle_request_line(App& app, std::string line, RequestAnswer answer) {
  const auto request = split_call_text(line);
  const auto& head = request.head;
  const std::string id = head.is_object() && head.contains("id") ? compact_json(head["id"]) : "null";
  if (!head.is_object() || !head.contains("cmd") || !head["cmd"].is_string()) {
    answer(id, CommandAnswer{false, R"("request line is not {\"id\":…,\"cmd\":\"NAME\",\"args\":{…}}")"});
    return;
  }
  const std::string command = head["cmd"].get<std::string>();
  CommandPayload payload;
  if (request.args) {
    // The line itself becomes the arguments' text, without a second copy.
    const auto start = static_cast<std::size_t>(request.args->data() - line.data());
    const std::size_t length = request.args->size();
    // Cut the tail before the front, because erasing the front first would move the span and leave
    // start + length pointing past it.
    line.erase(start + length);
    line.erase(0, start);
    payload.value = CommandPayload::Text{std::move(line)};
  }

  // The answer sits behind a shared pointer, so every copy of reply the dispatcher makes reaches
  // the same callable.
  auto shared = std::make_shared<RequestAnswer>(std::move(answer));
  auto reply = [shared, id](CommandAnswer result) { (*shared)(id, std::move(result)); };
  if (!dispatch_command(app, command, std::move(payload), reply)) {
    reply(CommandAnswer{false, compact_json(nlohmann::json(unknown_command_text(command)))});
  }
}

}  // namespace quarvel::launcher
