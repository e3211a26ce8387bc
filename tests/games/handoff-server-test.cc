#include "launcher/games/handoff-server.h"

#include "tests/support/loopback-client.h"
#include "tests/support/wait-for.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

using namespace std::chrono_literals;

struct Endpoint {
  int port = 0;
  std::string path;  // "/" + token
};

// The pattern requires a nonzero port with no leading zero and a 40-character alphanumeric token;
// on failure the expectation fails and port 0 is returned.
Endpoint open_endpoint(const HandoffPayload& payload, const HandoffServerOptions& options = {}) {
  const auto address = start_handoff_server(payload, options);
  EXPECT_TRUE(address.has_value()) << (address ? "" : address.error().description);
  if (!address) return {};
  std::smatch m;
  const std::regex form(R"(127\.0\.0\.1:([1-9][0-9]*)(/[A-Za-z0-9]{40}))");
  EXPECT_TRUE(std::regex_match(*address, m, form)) << *address;
  return {std::stoi(m[1]), m[2]};
}

// The loopback helper answers "refused" when it cannot connect, which is never expected here.
std::string ask(int port, const std::string& request, bool half_close = false) {
  const std::string answer = test::ask_loopback(port, request, half_close);
  EXPECT_NE(answer, "refused");
  return answer;
}

// A failed dial means the listener is gone, which callers poll for with wait_for after an answer
// or a deadline.
bool refuses(int port) {
  const int fd = test::dial_loopback(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

// The exact bytes of a successful answer; Content-Length counts the body's bytes.
std::string ok_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// "/" and the 40 characters of the token.
constexpr std::size_t kPathLength = 41;

const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

const HandoffPayload kPayload{"https://api.example.test", "dev-0123456789abcdef0123456789abcdef", "star-miner", "tk-1"};

// The body is compact JSON with keys in byte order, non-ASCII text kept as is and the quote,
// backslash and newline escaped; the Cyrillic characters take two bytes each, so Content-Length
// exceeds the character count.
TEST(HandoffServer, BodyIsCompactWithMembersInByteOrderAndCountsBytes) {
  const HandoffPayload payload{"https://пример.рф/api", "dev-00", "g", "a\"b\\c\n"};
  const std::string body = handoff_body(payload);
  EXPECT_EQ(body, R"({"api_url":"https://пример.рф/api","device_id":"dev-00","game":"g","ticket":"a\"b\\c\n"})");
  const auto endpoint = open_endpoint(payload);
  const std::string answer = ask(endpoint.port, "GET " + endpoint.path + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(answer, ok_response(body));
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(test::wait_for([&] { return refuses(endpoint.port); }));
}

// Any method word is accepted, and runs of ASCII or Unicode whitespace separate the words; a
// query, a suffix or a path in the wrong word is refused.
TEST(HandoffServer, AnswersOnlyTheFirstExactPath) {
  // Each line is sent to a fresh endpoint; "{}" stands for the expected path.
  // A wrong line must leave the endpoint waiting for the right one.
  struct Case {
    std::string line;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"GET {} HTTP/1.1\r\n", true},
      {"POST {} HTTP/1.1\r\n", true},
      {"HEAD {} HTTP/1.1\r\n", true},
      {"FROB {}\n", true},
      {"  \tGET \t  {}   HTTP/1.1\r\n", true},
      {"GET\xC2\xA0{}\xE2\x80\x83HTTP/1.1\r\n", true},  // no-break and em spaces
      {"GET {}?a=1 HTTP/1.1\r\n", false},
      {"GET {}/ HTTP/1.1\r\n", false},
      {"GET {}x HTTP/1.1\r\n", false},
      {"{} HTTP/1.1\r\n", false},
      {"{}\r\n", false},
      {"GET / HTTP/1.1\r\n", false},
      {"\r\n", false},
  };
  for (const auto& c : cases) {
    const auto endpoint = open_endpoint(kPayload);
    std::string line = c.line;
    // Only the first "{}" is replaced, and the lines without one are sent as written.
    if (const auto at = line.find("{}"); at != std::string::npos) line.replace(at, 2, endpoint.path);
    SCOPED_TRACE(line);
    EXPECT_EQ(ask(endpoint.port, line), c.matches ? ok_response(handoff_body(kPayload)) : kNotFound);
    if (c.matches) {
      EXPECT_TRUE(test::wait_for([&] { return refuses(endpoint.port); }));
    } else {
      // After a wrong line, the same endpoint still answers the right path.
      EXPECT_EQ(ask(endpoint.port, "GET " + endpoint.path + " HTTP/1.1\r\n"), ok_response(handoff_body(kPayload)));
    }
  }
}

// The path starts with '/', so the first letter flipped is inside the token; the token is compared
// with case kept.
TEST(HandoffServer, PathDiffersInOneLettersCase) {
  const auto endpoint = open_endpoint(kPayload);
  std::string other = endpoint.path;
  for (char& c : other) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte) == 0) continue;
    c = static_cast<char>(std::isupper(byte) != 0 ? std::tolower(byte) : std::toupper(byte));
    break;
  }
  ASSERT_NE(other, endpoint.path);
  EXPECT_EQ(ask(endpoint.port, "GET " + other + " HTTP/1.1\r\n"), kNotFound);
  EXPECT_EQ(ask(endpoint.port, "GET " + endpoint.path + " HTTP/1.1\r\n"), ok_response(handoff_body(kPayload)));
}

TEST(HandoffServer, RequestLineReading) {
  // "{}" stands for the expected path; an empty answer means the connection
  // was closed without one.
  struct Case {
    std::string name;
    std::string request;
    bool half_close;
    bool answered;
  };
  // "GET " + path + " " + filler + "\r": the line's length without its line
  // feed, which the bound does not count.
  const std::size_t bound = HandoffServerOptions{}.max_request_line;
  // The line is "GET " plus the path, a space, the filler and "\r", which is 6 + 41 bytes plus the
  // filler; a length of 100 gives 53 filler characters.
  const auto line_of_length = [](std::size_t length) {
    return "GET {} " + std::string(length - std::string("GET  \r").size() - kPathLength, 'v') + "\r\n";
  };
  // The 20 000-character line is answered and the 70 KiB line is not, so the default bound must
  // lie between their lengths.
  const std::vector<Case> cases = {
      {"exactly at the line bound", line_of_length(bound), false, true},
      {"one past the line bound", line_of_length(bound + 1), false, false},
      {"longer than the read buffer", "GET {} " + std::string(20000, 'v') + "\r\n", false, true},
      {"ended by the end of the stream", "GET {} HTTP/1.1", true, true},
      {"not UTF-8", "GET {} HTTP/1.1\xFF\r\n", false, false},
      {"overlong UTF-8", "GET {} \xC0\xAF\r\n", false, false},
      {"truncated UTF-8", "GET {} \xE2\x80", true, false},
      {"past the line bound", "GET {} " + std::string(70 * 1024, 'v') + "\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto endpoint = open_endpoint(kPayload);
    ASSERT_EQ(endpoint.path.size(), kPathLength);
    std::string request = c.request;
    request.replace(request.find("{}"), 2, endpoint.path);
    EXPECT_EQ(ask(endpoint.port, request, c.half_close), c.answered ? ok_response(handoff_body(kPayload)) : "");
    // A refused line closes the connection without an answer, but the endpoint stays open for the
    // right request.
    if (!c.answered) {
      EXPECT_EQ(ask(endpoint.port, "GET " + endpoint.path + " HTTP/1.1\r\n"), ok_response(handoff_body(kPayload)));
    }
  }
}

// The silent client is closed after read_timeout; the endless client keeps every read within that
// timeout and is cut only by connection_limit.
TEST(HandoffServer, SilentAndEndlessClientsAreCutOff) {
  HandoffServerOptions options;
  options.read_timeout = 300ms;
  options.connection_limit = 1500ms;
  const auto endpoint = open_endpoint(kPayload, options);

  const int silent = test::dial_loopback(endpoint.port);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(test::read_to_end(silent), "");

  // Keeps sending within the read timeout but never ends the line.
  const int endless = test::dial_loopback(endpoint.port);
  ASSERT_GE(endless, 0);
  const auto start = std::chrono::steady_clock::now();
  bool cut = false;
  // The client counts as cut once a send fails or the socket turns readable, which here means the
  // server closed it; 20 s bounds the loop.
  while (!cut && std::chrono::steady_clock::now() - start < 20s) {
    cut = ::send(endless, "GET ", 4, MSG_NOSIGNAL) < 0;
    pollfd p{endless, POLLIN, 0};
    cut = cut || (::poll(&p, 1, 100) > 0);
  }
  EXPECT_TRUE(cut);
  EXPECT_EQ(test::read_to_end(endless), "");

  // Cutting clients off does not close the endpoint.
  EXPECT_EQ(ask(endpoint.port, "GET " + endpoint.path + " HTTP/1.1\r\n"), ok_response(handoff_body(kPayload)));
}

// Three silent connections stay open while the game connects, and its request must still be
// answered within 20 s.
TEST(HandoffServer, SilentClientsDoNotHoldUpTheGame) {
  HandoffServerOptions options;
  options.read_timeout = 60s;  // longer than this test waits: a silent client is never cut off here
  options.connection_limit = 60s;
  const auto endpoint = open_endpoint(kPayload, options);
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(test::dial_loopback(endpoint.port));
    ASSERT_GE(silent.back(), 0);
  }
  // One connection at a time, the game would wait out every silent client.
  const int game = test::dial_loopback(endpoint.port);
  ASSERT_GE(game, 0);
  const std::string line = "GET " + endpoint.path + " HTTP/1.1\r\n";
  ASSERT_EQ(::send(game, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  pollfd answered{game, POLLIN, 0};
  ASSERT_EQ(::poll(&answered, 1, 20000), 1) << "no answer while silent clients were connected";
  EXPECT_EQ(test::read_to_end(game), ok_response(handoff_body(kPayload)));
  // The answer closed the endpoint, and with it the silent connections.
  for (const int fd : silent) EXPECT_EQ(test::read_to_end(fd), "");
  EXPECT_TRUE(test::wait_for([&] { return refuses(endpoint.port); }));
}

// Lifetime bounds only the accepting of new connections, so a connection accepted before the
// deadline is served after it.
TEST(HandoffServer, DeadlineIsCheckedOnlyBeforeAccepting) {
  // Two seconds: time enough for the endpoint to accept the first connection
  // before its deadline even on a loaded machine. The connection itself may
  // wait for its request far longer than this test does.
  HandoffServerOptions options;
  options.lifetime = 2s;
  options.read_timeout = 120s;
  options.connection_limit = 120s;
  const auto early = open_endpoint(kPayload, options);
  const int accepted = test::dial_loopback(early.port);  // accepted well before the deadline
  ASSERT_GE(accepted, 0);
  // The deadline has passed once the endpoint refuses new connections.
  ASSERT_TRUE(test::wait_for([&] { return refuses(early.port); }));
  const std::string line = "GET " + early.path + " HTTP/1.1\r\n";
  ASSERT_EQ(::send(accepted, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  EXPECT_EQ(test::read_to_end(accepted), ok_response(handoff_body(kPayload)));

  // An endpoint that no one contacts accepts at first, then refuses once its lifetime has passed.
  const auto idle = open_endpoint(kPayload, options);
  EXPECT_FALSE(refuses(idle.port));
  EXPECT_TRUE(test::wait_for([&] { return refuses(idle.port); }));
}

// Each endpoint has its own port and token and serves only its own payload; a request for another
// endpoint's path gets a 404.
TEST(HandoffServer, EndpointsAreIndependent) {
  const HandoffPayload other{"u", "d", "other-game", "t"};
  const auto a = open_endpoint(kPayload);
  const auto b = open_endpoint(other);
  EXPECT_NE(a.port, b.port);
  EXPECT_NE(a.path, b.path);
  EXPECT_EQ(ask(b.port, "GET " + a.path + " HTTP/1.1\r\n"), kNotFound);
  EXPECT_EQ(ask(b.port, "GET " + b.path + " HTTP/1.1\r\n"), ok_response(handoff_body(other)));
  EXPECT_EQ(ask(a.port, "GET " + a.path + " HTTP/1.1\r\n"), ok_response(handoff_body(kPayload)));
}

TEST(HandoffServer, ListenerIsNotInherited) {
  const auto endpoint = open_endpoint(kPayload);
  bool found = false;
  // Every open descriptor is checked; getsockname fails on those that are not sockets, and sockets
  // bound elsewhere are skipped by port.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET) continue;
    if (ntohs(a.sin_port) != endpoint.port) continue;
    found = true;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(ask(endpoint.port, "GET " + endpoint.path + " HTTP/1.1\r\n"), ok_response(handoff_body(kPayload)));
}

// The stated rule traced: 0xF7FFFFFF gives index 61 → '9', 0 and 0x03FFFFFF give 0 → 'A', 1<<26
// gives 'B', 26<<26 gives 'a', 52<<26 gives '0', and the fallback 25<<26 fills the remaining 34
// characters with 'Z'.
TEST(HandoffServer, TokenDiscardsWordsAtOrAboveTheBound) {
  // Word w gives alphabet[w >> 26]; 0xF8000000 and above are drawn again.
  std::vector<std::uint32_t> words = {0xF8000000u, 0xFFFFFFFFu, 0xF7FFFFFFu, 0u,
                                      1u << 26,    0x03FFFFFFu, 26u << 26,   52u << 26};
  std::size_t next = 0;
  const std::string token = draw_handoff_token([&] { return next < words.size() ? words[next++] : 25u << 26; });
  EXPECT_EQ(token, "9ABAa0" + std::string(34, 'Z'));
}

}  // namespace
}  // namespace quarvel::launcher
