/*
 * Sends presence updates to the local Discord client from one detached worker thread, so callers
 * never wait on the socket. Callers push optional presences through a PresenceSender into a shared
 * PresenceChannel queue, and the Worker pops them in order. On each message the worker connects if
 * it is not connected, trying the discord-ipc-N sockets in turn and doing a handshake, then writes
 * one framed SET_ACTIVITY command. Each frame is a little-endian opcode and body length followed
 * by a JSON body. A failed write drops the socket until the next message, and the worker stops
 * once every sender copy is gone and the queue is empty.
 */
#include "launcher/games/discord.h"

#include "core/json-text.h"
#include "launcher/base/internal-fault.h"
#include "quarvel/build-config.h"

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace quarvel::launcher {

namespace detail {

// The queue and both flags are touched only under `mutex`, and `ready` is signalled after each
// push and when the senders go.
struct PresenceChannel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::optional<Presence>> queue;
  bool senders_gone = false;
  bool receiver_gone = false;

  // The next message; nothing once every sender is gone and the queue is empty.
  std::optional<std::optional<Presence>> receive() {
    std::unique_lock lock(mutex);
    // Emptiness is tested before `senders_gone`, so messages queued before the last sender went
    // are still delivered.
    ready.wait(lock, [this] { return !queue.empty() || senders_gone; });
    // An empty queue here means every sender is gone; the empty outer optional ends the worker's
    // loop.
    if (queue.empty()) return std::nullopt;
    auto message = std::move(queue.front());
    queue.pop_front();
    return message;
  }

  // After this, send answers false and whatever was still queued is dropped.
  void close_receiver() {
    std::lock_guard lock(mutex);
    receiver_gone = true;
    queue.clear();
  }
};

// Shared by every copy of one sender; its end closes the sending side.
struct PresenceLink {
  std::shared_ptr<PresenceChannel> channel;

  explicit PresenceLink(std::shared_ptr<PresenceChannel> c) : channel(std::move(c)) {}
  PresenceLink(const PresenceLink&) = delete;
  PresenceLink& operator=(const PresenceLink&) = delete;
  // Runs once, when the last PresenceSender copy releases the shared link, so `senders_gone` means
  // no sender is left. The notify comes after the lock is released, so the woken worker does not
  // block straight away on the mutex.
  ~PresenceLink() {
    {
      std::lock_guard lock(channel->mutex);
      channel->senders_gone = true;
    }
    channel->ready.notify_all();
  }
};

}  // namespace detail

// The only place a sender gets a link; a default-constructed PresenceSender has none, so its send
// answers false.
PresenceSender make_presence_sender(std::shared_ptr<detail::PresenceChannel> channel) {
  PresenceSender sender;
  sender.link_ = std::make_shared<detail::PresenceLink>(std::move(channel));
  return sender;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kOpHandshake = 0;
constexpr std::uint32_t kOpCommand = 1;
constexpr std::uint32_t kOpClose = 2;
// Sockets discord-ipc-0 through discord-ipc-9 are tried in that order.
constexpr int kSocketCount = 10;

void append_le32(std::string& out, std::uint32_t value) {
  // Low byte first: 0x00000014 appends the bytes 14 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint32_t read_le32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// A random UUID, version 4, lowercase and hyphenated; nothing when the
// system's random source fails.
std::optional<std::string> draw_nonce() {
  std::array<unsigned char, 16> b{};
  std::size_t filled = 0;
  while (filled < b.size()) {
    // getrandom may fill less than asked, so the loop resumes at `filled`; an interrupt retries,
    // and a zero or error answer gives nothing.
    const ssize_t n = ::getrandom(b.data() + filled, b.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(n);
  }
  // The high nibble of byte 6 becomes 4 (the version) and the top two bits of byte 8 become 10
  // (the variant).
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 gives groups of 8-4-4-4-12 hex digits, 36 characters in
    // all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[b[i] >> 4]);
    text.push_back(kHex[b[i] & 0x0F]);
  }
  return text;
}

std::string handshake_body(const std::string& client_id) {
  std::string out = "{\"client_id\":";
  core::append_json_string(out, client_id);
  out += ",\"v\":1}";
  return out;
}

// The SET_ACTIVITY command; a null activity when `presence` is empty.
std::string activity_body(const Presence* presence, std::uint64_t start, const std::string& nonce) {
  std::string out = "{\"args\":{\"activity\":";
  // A null activity is what clears the shown presence.
  if (presence == nullptr) {
    out += "null";
  } else {
    out += R"({"assets":{"large_image":"logo","large_text":"Quarvel"},"details":)";
    core::append_json_string(out, presence->details);
    out += ",\"state\":";
    core::append_json_string(out, presence->state);
    out += ",\"timestamps\":{\"start\":" + std::to_string(start) + "}}";
  }
  // The pid is this host process's own id.
  out += ",\"pid\":" + std::to_string(::getpid()) + "},\"cmd\":\"SET_ACTIVITY\",\"nonce\":";
  core::append_json_string(out, nonce);
  out += '}';
  return out;
}

std::uint64_t system_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 answers 0 rather than wrapping to a huge unsigned value.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send loops on the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Fills `out` completely before `end`.
bool read_exact(int fd, char* out, std::size_t size, Clock::time_point end) {
  std::size_t got = 0;
  while (got < size) {
    // The time left is recomputed every round, so interrupts, timeouts and partial reads all share
    // the one deadline `end`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    // A poll timeout or error goes back to the deadline check rather than failing at once.
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before the whole size arrived.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Lives on the worker thread only, so `pipe_` and `start_` need no lock.
class Worker {
 public:
  Worker(std::shared_ptr<detail::PresenceChannel> channel, DiscordOptions options)
      : channel_(std::move(channel)), options_(std::move(options)) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { disconnect(); }

  void run() {
    while (auto message = channel_->receive()) {
      // When no socket accepts, the message is dropped; connecting is tried again only on the next
      // message.
      if (pipe_ < 0 && !connect()) continue;
      const Presence* presence = message->has_value() ? &**message : nullptr;
      // The start time survives messages without `with_start` and clears; e.g. idle at t=100 sets
      // 100, and a later message without `with_start` at t=200 keeps 100.
      if (presence != nullptr && (presence->with_start || start_ == 0)) start_ = now();
      const auto nonce = draw_nonce();
      if (!nonce) internal_fault("random source");
      // On failure a close frame is tried once and the socket dropped; this message is lost and
      // the next one reconnects.
      if (!write_frame(kOpCommand, activity_body(presence, start_, *nonce))) {
        (void)write_frame(kOpClose, "{}");
        disconnect();
      }
    }
  }

 private:
  // A supplied clock takes precedence over the system clock.
  std::uint64_t now() const { return options_.unix_seconds ? options_.unix_seconds() : system_unix_seconds(); }

  void disconnect() {
    if (pipe_ >= 0) ::close(pipe_);
    pipe_ = -1;
  }

  bool write_frame(std::uint32_t opcode, std::string_view body) const {
    std::string header;
    append_le32(header, opcode);
    // The header is 8 bytes: a command with a 20-byte body sends 01 00 00 00 14 00 00 00, then the
    // body.
    append_le32(header, static_cast<std::uint32_t>(body.size()));
    return send_all(pipe_, header) && send_all(pipe_, body);
  }

  int open_socket() const {
    for (int index = 0; index < kSocketCount; ++index) {
      const std::string path = (options_.socket_dir / ("discord-ipc-" + std::to_string(index))).string();
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // A path that cannot fit in sun_path with its terminating NUL is skipped.
      if (path.size() >= sizeof address.sun_path) continue;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Failing to create a socket at all stops the search rather than trying the next index.
      if (fd < 0) return -1;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
      ::close(fd);
    }
    return -1;
  }

  bool connect() {
    pipe_ = open_socket();
    if (pipe_ < 0) return false;
    // The handshake must be written and answered before any command; either failure leaves `pipe_`
    // at -1.
    if (!write_frame(kOpHandshake, handshake_body(options_.client_id)) || !read_handshake_reply()) {
      disconnect();
      return false;
    }
    return true;
  }

  bool read_handshake_reply() const {
    const auto end = Clock::now() + options_.handshake_timeout;
    std::array<unsigned char, 8> header{};
    if (!read_exact(pipe_, reinterpret_cast<char*>(header.data()), header.size(), end)) return false;
    // Only the length is read; the reply's opcode in the first four bytes is not checked.
    const std::uint32_t length = read_le32(header.data() + 4);
    // Checked before the body buffer is allocated, so an announced length cannot force a huge
    // allocation.
    if (length > options_.max_reply_body) return false;
    std::string body(length, '\0');
    if (!read_exact(pipe_, body.data(), body.size(), end)) return false;
    // The reply only has to be NUL-free and valid JSON; its content is not examined.
    return !core::holds_nul(body) && nlohmann::json::accept(body);
  }

  std::shared_ptr<detail::PresenceChannel> channel_;
  DiscordOptions options_;
  int pipe_ = -1;
  std::uint64_t start_ = 0;  // Unix seconds of the activity's start; 0: none yet
};

}  // namespace

bool PresenceSender::send(std::optional<Presence> message) const {
  if (!link_) return false;
  auto& channel = *link_->channel;
  {
    // Queued under the lock and notified after it is released; refused once the receiver is
    // closed.
    std::lock_guard lock(channel.mutex);
    if (channel.receiver_gone) return false;
    channel.queue.push_back(std::move(message));
  }
  channel.ready.notify_one();
  return true;
}

// The `true` is `with_start`, so each idle message restarts the activity's clock.
Presence idle_presence() { return Presence{"В лаунчере", "Quarvel", true}; }

DiscordOptions default_discord_options() {
  DiscordOptions options;
  options.client_id = build::kDiscordClientId;
  return options;
}

std::filesystem::path discord_socket_dir() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty is skipped like an unset one.
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

PresenceSender spawn_discord_worker(DiscordOptions options) {
  if (options.socket_dir.empty()) options.socket_dir = discord_socket_dir();
  auto channel = std::make_shared<detail::PresenceChannel>();
  // The channel is kept alive by both the sender's link and the thread's copy, so either side may
  // end first.
  auto sender = make_presence_sender(channel);
  try {
    std::thread([channel, options = std::move(options)]() mutable {
      Worker(std::move(channel), std::move(options)).run();
    }).detach();
  } catch (const std::system_error&) {
    internal_fault("unable to start the Discord presence thread");
  }
  return sender;
}

}  // namespace quarvel::launcher
