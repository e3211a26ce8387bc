// The content-security policy of the application's pages and its extension
// by the hashes of the scripts and styles that a page is allowed to run.
#pragma once

#include "launcher/config/embedded-assets.h"

#include <span>
#include <string>
#include <string_view>

namespace quarvel::launcher {

// Seven directives joined by "; ". No script-src: scripts fall under
// default-src until a page's hashes are added.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' data: blob: https: http:; "
    "media-src 'self' https:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost https: wss: http://127.0.0.1:* ws://127.0.0.1:* "
    "http://localhost:* ws://localhost:*; "
    "frame-src https://player.twitch.tv https://www.twitch.tv";

// Adds the hashes to script-src and style-src. A directive that gains sources
// is created when missing (appended at the end) and gets 'self' first unless
// it already has it; a directive without hashes stays as written.
[[nodiscard]] std::string extend_policy(std::string_view policy, std::span<const CspHash> hashes);

}  // namespace quarvel::launcher
