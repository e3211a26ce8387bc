// The Discord client's reply to the handshake, from any bytes, through the
// real presence worker over a real socket: this target plays the Discord
// client, answers the handshake with the input and closes its sending side.
// Properties:
// - the worker goes on (sends the activity) exactly when the input starts
//   with a header whose announced body (at most 64 KiB) is there in full and
//   is UTF-8 JSON; otherwise it hangs up without sending anything;
// - whatever came, the worker neither hangs nor waits for its time limit;
// - the activity it sends is one well-formed frame carrying the presence.
#include "fuzz/fuzz-support.h"
#include "launcher/games/discord.h"

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>

namespace {

using namespace quarvel;
using fuzz::require;
using nlohmann::json;

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr int kPatienceMs = 4000;  // below the worker's own limit, so a wait shows
const std::string kClientId = "fuzz-client";
const launcher::Presence kPresence{"Играет в \"Игру\" \\ 2", "Quarvel", true};

std::uint32_t le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

bool valid_utf8(std::string_view text) {
  return text.find('\0') == std::string_view::npos && g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// Whether `fd` becomes readable within the patience; libFuzzer's own timer
// signals interrupt the wait.
bool readable(int fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Reads until the peer closes; false when that takes too long.
bool read_to_end(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    if (!readable(fd)) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    // A worker that hangs up with our bytes unread resets the connection.
    if (n < 0) return errno == ECONNRESET;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool read_exact(int fd, std::string& out, std::size_t size) {
  out.assign(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    if (!readable(fd)) return false;
    const ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the worker hung up early: its own choice
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The Discord client's socket, discord-ipc-0 in a scratch folder.
struct Client {
  Client() {
    dir = fuzz::scratch_dir() / "discord";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "discord-ipc-0").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    require(path.size() < sizeof address.sun_path, "the socket path fits");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(listener >= 0 && ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener, 4) == 0,
            "the stand-in Discord client listens");
  }
  std::filesystem::path dir;
  int listener = -1;
};

bool expected_to_go_on(std::string_view reply) {
  if (reply.size() < 8) return false;
  const std::uint32_t length = le32(reply.substr(4, 4));
  if (length > kMaxBody || reply.size() - 8 < length) return false;
  const std::string_view body = reply.substr(8, length);
  return valid_utf8(body) && json::accept(body);
}

void check_activity(const std::string& frame) {
  require(frame.size() >= 8 && le32(frame) == 1 && le32(frame.substr(4, 4)) == frame.size() - 8,
          "the activity is one frame of a command");
  const auto body = json::parse(frame.substr(8), nullptr, false);
  require(body.is_object() && body.value("cmd", "") == "SET_ACTIVITY", "the frame sets the activity");
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  require(body["nonce"].is_string() && std::regex_match(body["nonce"].get<std::string>(), uuid),
          "the nonce is a version 4 UUID");
  const auto& activity = body["args"]["activity"];
  require(activity["details"] == kPresence.details && activity["state"] == kPresence.state,
          "the activity carries the presence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Client client;
  const std::string_view reply = fuzz::input_text(data, size);

  launcher::DiscordOptions options;
  options.client_id = kClientId;
  options.socket_dir = client.dir;
  options.handshake_timeout = std::chrono::milliseconds(2 * kPatienceMs);
  {
    // The only sender goes at the end of this scope: the worker handles the
    // one presence and ends, closing its side.
    const auto sender = launcher::spawn_discord_worker(options);
    require(sender.send(kPresence), "the worker takes the presence");
  }

  require(readable(client.listener), "the worker connects");
  const int peer = ::accept4(client.listener, nullptr, nullptr, SOCK_CLOEXEC);
  require(peer >= 0, "the connection is accepted");

  std::string header;
  std::string handshake;
  require(read_exact(peer, header, 8) && le32(header) == 0 && read_exact(peer, handshake, le32(header.substr(4))),
          "the worker sends a handshake frame");
  require(handshake == R"({"client_id":")" + kClientId + R"(","v":1})", "the handshake names the client");

  send_all(peer, reply);
  ::shutdown(peer, SHUT_WR);
  std::string after;
  require(read_to_end(peer, after), "the worker ends without waiting for its limit");
  ::close(peer);

  require(after.empty() != expected_to_go_on(reply), "the worker goes on exactly after a good reply");
  if (!after.empty()) check_activity(after);
  return 0;
}
