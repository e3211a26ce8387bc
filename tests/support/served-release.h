// Signed releases whose contents a loopback server serves as the content
// network does.
#pragma once

#include "core/manifest.h"
#include "tests/support/http-server.h"

#include <map>
#include <string>

namespace quarvel::test {

// Where the content network keeps a content: /c/<first two digits>/<digest>.
[[nodiscard]] std::string content_path(const std::string& sha256);

// A signed release of `game` (build 7, version 1.0.7, executable bin/run)
// with `files` (path -> content), each served by `server` at its content path.
[[nodiscard]] core::Manifest served_release(HttpServer& server, const std::string& game,
                                            const std::map<std::string, std::string>& files);

}  // namespace quarvel::test
