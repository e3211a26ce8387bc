/*
 * Serves embedded front-end files. `respond_asset` maps a request path to the first stored
 * candidate, falls back to the root index page, and attaches the content type, a no-sniff header
 * and, for HTML, the content policy extended with that page's stored hashes.
 */
#include "launcher/config/asset-response.h"

#include "launcher/config/content-policy.h"

#include <array>

namespace quarvel::launcher {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Only the part after the last '/' is tested, against the table in order, and the first suffix
// that matches wins. "/css/app.min.css" gives text/css, and a name with no listed suffix gives
// application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(name, extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> respond_asset(const EmbeddedAssets& assets, std::string_view policy,
                                           std::string_view path) {
  const std::string request(path);
  // Tried in order: the exact path, then path + ".html", then path + "/index.html", then the root
  // "/index.html". So "/library" can serve "/library.html", and any unknown path falls back to the
  // index page.
  for (const std::string& candidate :
       {request, request + ".html", request + "/index.html", std::string("/index.html")}) {
    auto body = assets.get(candidate);
    if (!body) continue;
    AssetResponse response{candidate, std::move(*body), {}};
    // The type follows the candidate actually served, so a fallback index page is sent as HTML.
    response.headers.emplace_back("Content-Type", content_type_for(candidate));
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Only HTML answers get a content policy, extended with the hashes stored for that page.
    if (ends_with(candidate, ".html")) {
      const auto hashes = assets.csp_hashes(candidate);
      response.headers.emplace_back("Content-Security-Policy", extend_policy(policy, hashes));
    }
    return response;
  }
  // Reached only when even "/index.html" is missing from the assets.
  return std::nullopt;
}

}  // namespace quarvel::launcher
