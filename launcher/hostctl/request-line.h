// One request line of quarvel-hostctl, {"id":N,"cmd":"NAME","args":{...}},
// handed to the dispatcher.
#pragma once

#include "launcher/commands/dispatcher.h"

#include <functional>
#include <string>
#include <string_view>

namespace quarvel::launcher {

// Called exactly once per line: the compact JSON text of the line's id ("null"
// when it has none) and the answer. For install_game it comes later, from a
// worker thread; for everything else before handle_request_line returns.
using RequestAnswer = std::function<void(const std::string& id_json, CommandAnswer answer)>;

// A line that is not such an object (or nests too deep outside "args") is
// answered at once with an error text. The line becomes the arguments' text,
// so a release's manifest is never copied or built into a tree here.
void handle_request_line(App& app, std::string line, RequestAnswer answer);

}  // namespace quarvel::launcher
