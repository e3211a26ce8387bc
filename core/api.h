// The HTTP client that the host keeps for its whole life and lends to every
// install. libcurl stays behind this interface.
#pragma once

#include "core/result.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::core {

class HttpClient;

// Builds the shared client: the user agent on every request, 15 s connect
// limit, at most 10 redirects, proxies from the environment, certificates
// verified. Fails only when the client cannot be built (an internal fault).
[[nodiscard]] expected<std::shared_ptr<HttpClient>, std::string> build_http_client(std::string_view user_agent);

}  // namespace quarvel::core
