/*
 * Every dispatched command is refused at once; the reply is a JSON string naming the command.
 */
#include "launcher/platform/placeholder-host.h"

#include <nlohmann/json.hpp>

namespace quarvel::platform {

void PlaceholderHost::dispatch(const std::string& command, const std::string&, CommandReply reply) {
  reply({false, nlohmann::json("unknown command " + command).dump()});
}

}  // namespace quarvel::platform
