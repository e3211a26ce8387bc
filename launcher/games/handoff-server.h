// The one-shot loopback endpoint that hands a launched game its ticket, the
// service address, the device identifier and its slug, exactly once.
#pragma once

#include "core/errors.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::launcher {

// The record a game fetches. On the wire: compact JSON, members in byte order
// (api_url, device_id, game, ticket).
struct HandoffPayload {
  std::string api_url;
  std::string device_id;
  std::string game;
  std::string ticket;
};

[[nodiscard]] std::string handoff_body(const HandoffPayload& payload);

struct HandoffServerOptions {
  // The endpoint stops accepting at the first check after this much time.
  std::chrono::milliseconds lifetime{std::chrono::seconds(120)};
  // Longest wait for one read of a request line.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};
  // Longest time one connection may take in all, reading and answering.
  std::chrono::milliseconds connection_limit{std::chrono::seconds(10)};
  // A request line longer than this (line feed not counted) gets no answer.
  std::size_t max_request_line = 64 * 1024;
  // Connections served at once; more wait in the listen queue.
  std::size_t max_connections = 256;
};

// Opens a listener on 127.0.0.1 at a system-chosen port (close-on-exec, so
// games started later do not hold it) and serves `payload` on a detached
// thread of its own, connections side by side. Answers "127.0.0.1:<port>/<40-character token>".
// Runs on the caller's thread; the serving thread reports to nobody.
[[nodiscard]] expected<std::string, core::IoError> start_handoff_server(const HandoffPayload& payload,
                                                                        const HandoffServerOptions& options = {});

// The path of a request line: the second piece of the line split at runs of
// Unicode white space (empty when there is none); nothing when the line is
// not valid UTF-8.
[[nodiscard]] std::optional<std::string_view> handoff_request_path(std::string_view line);

// A 40-character token over [A-Za-z0-9], each character uniform: 32-bit words
// at or above 62 * 2^26 are discarded, the others give `word >> 26`.
[[nodiscard]] std::string draw_handoff_token(const std::function<std::uint32_t()>& next_word);

}  // namespace quarvel::launcher
