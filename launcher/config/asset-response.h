// Turns a request path of the application's own origin into a response from
// the embedded front end: the file (or the entry page as the fall-back), its
// Content-Type, nosniff, and for HTML pages the policy with their hashes.
#pragma once

#include "launcher/config/embedded-assets.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::launcher {

struct AssetResponse {
  std::string path;  // the table entry that was served
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Nothing when neither the path, its ".html" and "/index.html" forms nor the
// entry page are in the table.
[[nodiscard]] std::optional<AssetResponse> respond_asset(const EmbeddedAssets& assets, std::string_view policy,
                                                         std::string_view path);

[[nodiscard]] std::string_view content_type_for(std::string_view path);

}  // namespace quarvel::launcher
