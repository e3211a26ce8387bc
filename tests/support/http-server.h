// A real HTTP/1.1 server on 127.0.0.1 for tests: serves contents by path from
// memory or a folder, answers byte ranges with 206, records every request and
// lets a test inject faults into chosen requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::test {

// What one request gets in place of the plain answer. Faults combine.
struct HttpFault {
  int status = 0;                                 // answer this status with a short text body
  std::string location{};                         // with `status`: send this Location header
  std::chrono::milliseconds delay_headers{0};     // wait this long before answering at all
  std::optional<std::size_t> close_after{};       // send this many body bytes, then cut the connection
  std::optional<std::size_t> pause_after{};       // after this many body bytes...
  std::chrono::milliseconds pause{0};             // ...wait this long before the rest
  std::chrono::milliseconds trickle{0};           // send the body one byte at a time, this long apart
  bool corrupt = false;                           // every body byte flipped, same length
  bool ignore_range = false;                      // answer 200 with the whole content
  std::size_t extra_bytes = 0;                    // this many bytes more after the content
  std::optional<std::uint64_t> content_length{};  // announce this length in place of the body's
  bool endless = false;                           // after the body, bytes without end; no length announced unless given
  // Answer only once a request for this path has arrived (at most 30 s: a
  // client that never sends it still gets an answer, and its test fails).
  std::string after_request_for{};
};

struct HttpRequest {
  std::string method;
  std::string path;                            // without the query
  std::string query;                           // after the '?', empty when none
  std::map<std::string, std::string> headers;  // names in lower case

  // The header's value, or nothing when the request did not carry it.
  [[nodiscard]] std::optional<std::string> header(std::string_view lower_case_name) const;
};

class HttpServer {
 public:
  // Listens on 127.0.0.1 at a port the system chooses and serves on threads
  // of its own until destroyed.
  HttpServer();
  // Stops every thread, cutting waits and pauses short.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:PORT"
  [[nodiscard]] std::string base_url() const;

  // Serves `content` at `path` (replacing what was there).
  void serve(const std::string& path, std::string content);
  // Paths not served from memory are looked up in this folder.
  void serve_folder(const std::filesystem::path& root);
  // The next `times` requests for `path` get `fault`, after faults queued earlier.
  void add_fault(const std::string& path, const HttpFault& fault, std::size_t times = 1);

  // Every request so far, in arrival order.
  [[nodiscard]] std::vector<HttpRequest> requests() const;
  // The most requests that were waiting for their answers at one time: each
  // counted from its arrival until just before its answer starts, so that a
  // request the client starts after an answer never overlaps it.
  [[nodiscard]] std::size_t max_concurrent_requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarvel::test
