#include "launcher/games/handoff-server.h"

#include "core/fd.h"
#include "core/json-text.h"
#include "launcher/base/internal-fault.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quarvel::launcher {
namespace {

using Clock = std::chrono::steady_clock;
using core::Fd;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::uint32_t kTokenWordBound = 0xF8000000u;  // 62 * 2^26
constexpr std::size_t kTokenLength = 40;
constexpr std::size_t kReadBuffer = 8192;
constexpr auto kPollCap = std::chrono::milliseconds(1000);
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Words from the system's cryptographic source, drawn in batches.
class SystemWords {
 public:
  std::uint32_t next() {
    if (used_ == words_.size()) {
      auto* bytes = reinterpret_cast<unsigned char*>(words_.data());
      std::size_t filled = 0;
      const std::size_t wanted = words_.size() * sizeof(std::uint32_t);
      while (filled < wanted) {
        const ssize_t n = ::getrandom(bytes + filled, wanted - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) internal_fault("random source");
        filled += static_cast<std::size_t>(n);
      }
      used_ = 0;
    }
    return words_[used_++];
  }

 private:
  std::array<std::uint32_t, 64> words_{};
  std::size_t used_ = words_.size();
};

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `pos`; nothing when it is not well formed
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + extra >= text.size()) return std::nullopt;
  for (std::size_t i = 1; i <= extra; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos += extra + 1;
  return value;
}

// One connection being served: its request line as it arrives, then the
// answer as it leaves.
struct Connection {
  Fd fd;
  Clock::time_point life_end;  // the whole connection, reading and answering
  Clock::time_point read_end;  // the current read
  std::string line;
  std::string answer;  // empty while reading
  std::size_t sent = 0;
  bool matched = false;
};

// Ends the answer with a FIN and drops what the client sent beyond the
// request line, so that closing does not reset the connection under the
// answer.
void finish_connection(Fd connection) {
  ::shutdown(connection.get(), SHUT_WR);
  std::array<char, kReadBuffer> sink{};
  for (int rounds = 0; rounds < 8; ++rounds) {
    if (::recv(connection.get(), sink.data(), sink.size(), MSG_DONTWAIT) <= 0) break;
  }
}

enum class Step { more, drop, answered };

// Reads what has arrived. Once the request line is whole, chooses the
// answer. `drop`: the connection ends without an answer.
Step read_some(Connection& c, const HandoffServerOptions& options, const std::string& path,
               const std::string& success) {
  std::array<char, kReadBuffer> buffer{};
  for (;;) {
    const ssize_t n = ::recv(c.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Step::more;
      return Step::drop;
    }
    bool whole = n == 0;  // the end of the stream also ends the line
    const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t feed = got.find('\n');
    c.line.append(got.substr(0, feed == std::string_view::npos ? got.size() : feed + 1));
    const std::size_t length = c.line.size() - (feed == std::string_view::npos ? 0 : 1);
    if (length > options.max_request_line) return Step::drop;
    whole = whole || feed != std::string_view::npos;
    if (!whole) {
      c.read_end = Clock::now() + options.read_timeout;
      continue;
    }
    const auto got_path = handoff_request_path(c.line);
    if (!got_path) return Step::drop;
    c.matched = *got_path == path;
    c.answer = c.matched ? success : std::string(kNotFound);
    return Step::answered;
  }
}

// Writes what the socket takes; true once the whole answer is out or the
// writing failed (a failure is ignored like a success).
bool write_some(Connection& c) {
  while (c.sent < c.answer.size()) {
    const ssize_t n =
        ::send(c.fd.get(), c.answer.data() + c.sent, c.answer.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
  }
  return true;
}

// Serves every connection side by side in one poll loop: a silent or slow
// client holds up nobody else. Each connection has its own read and life
// bounds; the first request for `path` is answered and closes the endpoint.
// The deadline stops new connections only; those accepted before it are
// served to their end.
void serve_handoff(Fd listener, std::string path, std::string body, HandoffServerOptions options) {
  const auto deadline = Clock::now() + options.lifetime;
  const std::string success =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
  std::vector<Connection> connections;
  while (listener.get() >= 0 || !connections.empty()) {
    auto now = Clock::now();
    if (listener.get() >= 0 && now >= deadline) listener.reset();

    // Wait for the listener, a client or the nearest bound.
    std::vector<pollfd> polled;
    auto wake = listener.get() >= 0 ? deadline : Clock::time_point::max();
    const bool accepting = listener.get() >= 0 && connections.size() < options.max_connections;
    if (accepting) polled.push_back({listener.get(), POLLIN, 0});
    for (const auto& c : connections) {
      polled.push_back({c.fd.get(), static_cast<short>(c.answer.empty() ? POLLIN : POLLOUT), 0});
      wake = std::min({wake, c.life_end, c.answer.empty() ? c.read_end : c.life_end});
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now) + std::chrono::milliseconds(1);
    const int timeout = static_cast<int>(std::clamp(wait, std::chrono::milliseconds(0), kPollCap).count());
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;

    now = Clock::now();
    const std::size_t polled_connections = connections.size();  // one accepted below is polled next round
    std::size_t at = 0;
    if (accepting) {
      if ((polled[0].revents & POLLIN) != 0) {
        Fd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (accepted.get() >= 0) {
          connections.push_back(Connection{
              std::move(accepted), now + options.connection_limit, now + options.read_timeout, {}, {}, 0, false});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
          listener.reset();  // the endpoint ends; those accepted are still served
        }
      }
      at = 1;
    }
    bool matched = false;
    std::vector<Connection> kept;
    for (std::size_t i = 0; i < connections.size() && !matched; ++i) {
      auto& c = connections[i];
      const short events = i < polled_connections ? polled[at + i].revents : 0;
      bool done = false;
      if (c.answer.empty() && events != 0) {
        const auto step = read_some(c, options, path, success);
        done = step == Step::drop;
      }
      if (!done && !c.answer.empty() && write_some(c)) {
        matched = c.matched;
        finish_connection(std::move(c.fd));
        done = true;
      }
      if (!done && (now >= c.life_end || (c.answer.empty() && now >= c.read_end))) done = true;
      if (!done) kept.push_back(std::move(c));
    }
    // The first match closes the endpoint, with every other connection.
    if (matched) return;
    connections = std::move(kept);
  }
}

}  // namespace

std::optional<std::string_view> handoff_request_path(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const auto c = decode_utf8(line, pos);
    if (!c) return std::nullopt;
    if (is_unicode_space(*c)) {
      if (start != std::string_view::npos) pieces.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(line.substr(start));
  return pieces.size() >= 2 ? pieces[1] : std::string_view{};
}

std::string handoff_body(const HandoffPayload& payload) {
  std::string out = "{\"api_url\":";
  core::append_json_string(out, payload.api_url);
  out += ",\"device_id\":";
  core::append_json_string(out, payload.device_id);
  out += ",\"game\":";
  core::append_json_string(out, payload.game);
  out += ",\"ticket\":";
  core::append_json_string(out, payload.ticket);
  out += '}';
  return out;
}

std::string draw_handoff_token(const std::function<std::uint32_t()>& next_word) {
  std::string token;
  token.reserve(kTokenLength);
  while (token.size() < kTokenLength) {
    const std::uint32_t word = next_word();
    if (word < kTokenWordBound) token.push_back(kAlphabet[word >> 26]);
  }
  return token;
}

expected<std::string, core::IoError> start_handoff_server(const HandoffPayload& payload,
                                                          const HandoffServerOptions& options) {
  const auto fail = [] {
    const int code = errno;
    return unexpected(core::IoError{code, std::system_category().message(code)});
  };
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return fail();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail();
  if (::listen(listener.get(), 128) != 0) return fail();
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail();
  const unsigned port = ntohs(address.sin_port);

  SystemWords words;
  const std::string token = draw_handoff_token([&words] { return words.next(); });
  try {
    std::thread(serve_handoff, std::move(listener), "/" + token, handoff_body(payload), options).detach();
  } catch (const std::system_error&) {
    internal_fault("unable to start the hand-off thread");
  }
  return "127.0.0.1:" + std::to_string(port) + "/" + token;
}

}  // namespace quarvel::launcher
