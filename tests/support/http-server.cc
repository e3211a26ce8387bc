/*
 * A loopback HTTP/1.1 test server: an acceptor thread polls the listening socket and starts one
 * thread per connection, and each reads request heads, looks up content and a fault for the path,
 * and writes a response, keeping the connection open unless it must close. All shared data lives
 * in State behind one mutex: served contents, an optional folder, queued faults per path, a log of
 * every request, the open sockets and the in-flight counts. Faults are used one per request in the
 * order added. The destructor sets stopping and shuts open sockets down, then joins the acceptor
 * before the connection threads.
 */
#include "tests/support/http-server.h"

#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace quarvel::test {

namespace {

// Goes through unsigned char so that bytes above 127 are valid arguments to tolower.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips spaces and tabs at the front, and also carriage returns at the back.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// Any status not listed gets the phrase "Status".
std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// The start offset of "bytes=N-" or "bytes=N-M"; the end is not honoured.
std::optional<std::size_t> range_start(const std::optional<std::string>& value) {
  // rfind with position 0 is a prefix test for "bytes=".
  if (!value || value->rfind("bytes=", 0) != 0) return std::nullopt;
  const std::string spec = value->substr(6);
  const auto dash = spec.find('-');
  // Rejects suffix ranges such as "bytes=-500" and values with no dash.
  if (dash == 0 || dash == std::string::npos) return std::nullopt;
  // The digits before the dash give the start: "bytes=100-199" gives 100; text that is not a
  // number parses as 0.
  return static_cast<std::size_t>(std::strtoull(spec.substr(0, dash).c_str(), nullptr, 10));
}

}  // namespace

// Matches the key exactly; parse stores names in lowercase, so the caller must pass a lowercase
// name.
std::optional<std::string> HttpRequest::header(std::string_view lower_case_name) const {
  const auto found = headers.find(std::string(lower_case_name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

struct HttpServer::State {
  int listen_fd = -1;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::map<std::string, std::string> contents;
  std::optional<std::filesystem::path> folder;
  std::map<std::string, std::deque<HttpFault>> faults;
  std::vector<HttpRequest> log;
  // Sockets of live connections, for the destructor to shut down.
  std::set<int> open_fds;
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;
  // Connection threads are only added here and are joined in the destructor, not when they finish.
  std::vector<std::thread> connections;
  std::thread acceptor;

  // Waits up to `duration`; false when the server is stopping.
  bool wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // False when stopping is already set or becomes set during the wait.
    return !stop_signal.wait_for(lock, duration, [this] { return stopping; });
  }

  // Waits until a request for `path` has arrived (or a hang guard's time);
  // false when the server is stopping.
  bool wait_for_request(const std::string& path) {
    std::unique_lock lock(mutex);
    // Any logged request for the path counts, including earlier ones; when kHangGuard runs out the
    // result is still true unless stopping.
    stop_signal.wait_for(lock, kHangGuard, [&] {
      return stopping || std::any_of(log.begin(), log.end(), [&](const HttpRequest& r) { return r.path == path; });
    });
    return !stopping;
  }

  [[nodiscard]] bool stopped() const {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void accept_loop() {
    while (!stopped()) {
      pollfd ready{listen_fd, POLLIN, 0};
      // The 50 ms poll steps let the loop notice stopping.
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // Checked under the lock the destructor sets stopping with, so no thread is added once
      // shutdown began; the fd enters open_fds before its thread starts.
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        break;
      }
      open_fds.insert(fd);
      connections.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one request head; nothing when the peer closed or the server stops.
  std::optional<std::string> read_head(int fd, std::string& buffer) {
    for (;;) {
      // Bytes past the blank line stay in buffer as the start of the next head; request bodies are
      // not read separately.
      if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        return head;
      }
      if (stopped()) return std::nullopt;
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // No validation: "GET /a?x=1 HTTP/1.1" gives method GET, path /a and query x=1; header names are
  // lowercased and values trimmed, a repeated name keeping its last value.
  static HttpRequest parse(const std::string& head) {
    HttpRequest request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const auto space1 = first.find(' ');
    const auto space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    const std::string target = first.substr(space1 + 1, space2 - space1 - 1);
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const auto colon = line.find(':');
      // Lines without a colon are ignored.
      if (colon != std::string::npos) request.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    return request;
  }

  // The content at `path` and the fault for this request, taken together.
  std::pair<std::optional<std::string>, HttpFault> lookup(const HttpRequest& request) {
    std::unique_lock lock(mutex);
    // Logged before any delay so that wait_for_request on another connection sees it promptly.
    log.push_back(request);
    stop_signal.notify_all();
    HttpFault fault;
    // At most one queued fault is taken per request to this path; otherwise the fault is
    // default-constructed.
    if (auto queued = faults.find(request.path); queued != faults.end() && !queued->second.empty()) {
      fault = queued->second.front();
      queued->second.pop_front();
    }
    // Content given to serve() takes precedence over the folder.
    if (const auto found = contents.find(request.path); found != contents.end()) return {found->second, fault};
    const auto root = folder;
    // The lock is released before the filesystem is touched.
    lock.unlock();
    // Paths containing ".." and the bare root are never served from the folder.
    if (root && request.path.find("..") == std::string::npos && request.path.size() > 1) {
      // Dropping the leading slash makes the path join under root instead of replacing it.
      const auto file = *root / request.path.substr(1);
      if (std::filesystem::is_regular_file(file)) return {read_file(file), fault};
    }
    return {std::nullopt, fault};
  }

  // One request counted as in flight: from the arrival of its head until
  // just before its answer starts. A client may take the whole answer (or,
  // for an error status, its head alone) as the end of the request and start
  // its next one at once, so the count must be over by then.
  class InFlight {
   public:
    explicit InFlight(State& state) : state_(state) {
      std::lock_guard lock(state_.mutex);
      // max_in_flight keeps the peak number of simultaneous requests over all connections.
      state_.max_in_flight = std::max(state_.max_in_flight, ++state_.in_flight);
    }
    ~InFlight() { end(); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    void end() {
      // end() may run twice, from answer and then the destructor; counted_ makes the decrement
      // happen once.
      if (!counted_) return;
      counted_ = false;
      std::lock_guard lock(state_.mutex);
      --state_.in_flight;
    }

   private:
    State& state_;
    bool counted_ = true;
  };

  // Answers one request; false when the connection must close.
  bool answer(int fd, const HttpRequest& request) {
    // Counted from here; an early return ends the count through the destructor.
    InFlight in_flight_request(*this);
    auto [content, fault] = lookup(request);
    // A delay cut short by shutdown closes the connection without any answer.
    if (fault.delay_headers.count() > 0 && !wait(fault.delay_headers)) return false;
    if (!fault.after_request_for.empty() && !wait_for_request(fault.after_request_for)) return false;

    int status = 200;
    std::string body;
    std::string extra_headers;
    // A fault status replaces the content with the body "error"; a location adds a Location
    // header, as for a 302.
    if (fault.status != 0) {
      status = fault.status;
      body = "error";
      if (!fault.location.empty()) extra_headers = "Location: " + fault.location + "\r\n";
    } else if (!content) {
      status = 404;
      body = "not found";
    } else {
      const auto start = fault.ignore_range ? std::nullopt : range_start(request.header("range"));
      if (start && *start >= content->size()) {
        status = 416;
        extra_headers = "Content-Range: bytes */" + std::to_string(content->size()) + "\r\n";
      } else if (start) {
        status = 206;
        extra_headers = "Content-Range: bytes " + std::to_string(*start) + "-" + std::to_string(content->size() - 1) +
                        "/" + std::to_string(content->size()) + "\r\n";
        body = content->substr(*start);
      } else {
        body = *content;
      }
      // Inverts every byte of the selected part, after the range was applied.
      if (fault.corrupt) {
        for (char& c : body) c = static_cast<char>(~static_cast<unsigned char>(c));
      }
      // The padding comes after the body and is counted in the default length.
      body.append(fault.extra_bytes, 'x');
    }

    std::string length;
    // A forced content_length may differ from the real body; an endless answer has no length and
    // announces a close instead.
    if (fault.content_length) length = "Content-Length: " + std::to_string(*fault.content_length) + "\r\n";
    else if (!fault.endless) length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n" +
                             length + "Content-Type: application/octet-stream\r\n" +
                             (fault.endless ? "Connection: close\r\n" : "") + extra_headers + "\r\n";
    // Ended before the head is sent, following InFlight's rule.
    in_flight_request.end();
    if (!send_all(fd, head)) return false;

    std::string_view rest = body;
    // close_after sends at most that many body bytes and then closes, so the head may promise more
    // than arrives.
    if (fault.close_after) rest = rest.substr(0, std::min(*fault.close_after, rest.size()));
    // With pause_after 3 on a 10-byte body: 3 bytes, the pause, then the other 7.
    if (fault.pause_after && *fault.pause_after < rest.size()) {
      if (!send_all(fd, rest.substr(0, *fault.pause_after))) return false;
      rest.remove_prefix(*fault.pause_after);
      if (!wait(fault.pause)) return false;
    }
    if (fault.trickle.count() > 0) {
      // One byte per trickle interval, stopping on shutdown or a failed send.
      for (; !rest.empty(); rest.remove_prefix(1)) {
        if (!send_all(fd, rest.substr(0, 1)) || !wait(fault.trickle)) return false;
      }
    }
    if (!send_all(fd, rest)) return false;
    if (fault.endless) {
      // Until the client gives up or the server stops.
      const std::string chunk(64 * 1024, 'x');
      // A failed send or shutdown ends the stream, and the connection is always closed afterwards.
      while (!stopped() && send_all(fd, chunk)) {
      }
      return false;
    }
    if (fault.close_after) return false;
    // Keeps the connection unless the client asked to close it.
    return lower(request.header("connection").value_or("")) != "close";
  }

  void serve_connection(int fd) {
    std::string buffer;
    // Requests on one connection are answered one after another until a head cannot be read or an
    // answer ends the connection.
    while (auto head = read_head(fd, buffer)) {
      if (!answer(fd, parse(*head))) break;
    }
    // Removed under the lock before the close, so the destructor never shuts down a number that
    // may already be reused.
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    ::close(fd);
  }
};

HttpServer::HttpServer() : state_(std::make_unique<State>()) {
  state_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (state_->listen_fd < 0 || ::bind(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listen_fd, 64) != 0 ||
      ::getsockname(state_->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();  // a test cannot run without its server
  }
  state_->port = ntohs(address.sin_port);
  // The thread holds a raw State pointer; the destructor joins it while state_ is still alive.
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Unblocks sends to a client that stopped reading.
    for (const int fd : state_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  state_->stop_signal.notify_all();
  // The acceptor is joined first, so the connections list is stable while it is joined.
  state_->acceptor.join();
  // No connection thread is added once the acceptor has ended.
  for (auto& connection : state_->connections) connection.join();
  ::close(state_->listen_fd);
}

std::uint16_t HttpServer::port() const { return state_->port; }

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void HttpServer::serve(const std::string& path, std::string content) {
  std::lock_guard lock(state_->mutex);
  // Replaces any content already served at the path.
  state_->contents[path] = std::move(content);
}

void HttpServer::serve_folder(const std::filesystem::path& root) {
  std::lock_guard lock(state_->mutex);
  state_->folder = root;
}

void HttpServer::add_fault(const std::string& path, const HttpFault& fault, std::size_t times) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->faults[path];
  // Appends times copies after any faults already queued for the path; times 0 adds none.
  queue.insert(queue.end(), times, fault);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t HttpServer::max_concurrent_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_in_flight;
}

}  // namespace quarvel::test
