// Engine-internal: one streamed GET through the shared HTTP client. Not part of
// the engine's public interface; libcurl stays inside api.cc.
#pragma once

#include "core/api.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::core {

struct HttpGet {
  std::string url;
  std::vector<std::string> headers;  // extra request headers, "name: value"
  // Fails the request when the final response's headers have not arrived
  // this long after the start.
  std::chrono::milliseconds response_timeout{60'000};
  // Fails the request when no body bytes arrived for this long. Time spent
  // inside on_body (disk writes, rate-limit pauses) is not silence.
  std::chrono::milliseconds silence_timeout{60'000};
  // Fails the request when fewer than low_speed_bytes of the body arrive in
  // any low_speed_time, counted in consecutive windows from the response.
  // Time spent inside on_body is not counted.
  std::size_t low_speed_bytes = 1024;
  std::chrono::milliseconds low_speed_time{60'000};
};

// Receives one response. Both run on the thread that called http_get.
class HttpResponseHandler {
 public:
  virtual ~HttpResponseHandler() = default;
  // The final response's status, once its headers are in (redirects and
  // interim answers are not shown). false: stop; the body is not read.
  virtual bool on_response(long status) = 0;
  // One piece of the body, of whatever size arrived. false: stop here.
  virtual bool on_body(std::string_view piece) = 0;
  // Called whenever the transfer reports progress, with or without data: about
  // once a second while nothing arrives (before the response as well), more
  // often while the body flows. false: stop here.
  virtual bool on_tick() { return true; }
};

enum class HttpFailureKind {
  Stopped,  // the handler said stop
  Request,  // no response: the address, connection, TLS, redirects or the response limit
  Body,     // the body failed after the response arrived (silence limit included)
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Request;
  std::string text;  // for users; never carries the address's query
};

// Runs one GET to the end of its body. Blocking; safe to call from several
// threads at once on one client.
[[nodiscard]] expected<void, HttpFailure> http_get(HttpClient& client, const HttpGet& request,
                                                   HttpResponseHandler& handler);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
[[nodiscard]] std::string http_status_text(long status);

// The address up to, not including, the first '?'.
[[nodiscard]] std::string_view without_query(std::string_view url);

}  // namespace quarvel::core
