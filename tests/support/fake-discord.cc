/*
 * Fake peer for the Discord local IPC socket: binds a Unix stream socket at the given path and
 * serves connections one at a time on a single thread. Each accepted connection takes the next
 * queued plan, gets an entry in connections_, and has its frames (an 8-byte little-endian header
 * of opcode and length, then the body) recorded there under mutex_, with changed_ notified after
 * each change so wait() sees progress. Shutdown goes through stop_: every blocking wait polls in
 * 20 ms steps and checks it, so the destructor can join the thread.
 */
#include "tests/support/fake-discord.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace quarvel::test {
namespace {

constexpr int kPollMs = 20;

void append_le32(std::string& out, std::uint32_t value) {
  // Lowest byte first, so 0x01020304 appends the bytes 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Waits until `fd` is readable or `stop` is set.
bool readable(int fd, const std::atomic<bool>& stop) {
  // Polls in kPollMs slices so that a set stop_ is seen within about 20 ms; false means stopping,
  // not an error.
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) > 0) return true;
  }
  return false;
}

}  // namespace

std::string discord_header_bytes(std::uint32_t opcode, std::uint32_t length) {
  std::string out;
  append_le32(out, opcode);
  append_le32(out, length);
  return out;
}

std::string discord_frame_bytes(std::uint32_t opcode, const std::string& body) {
  // The length field is the body size cast to 32 bits.
  return discord_header_bytes(opcode, static_cast<std::uint32_t>(body.size())) + body;
}

FakeDiscord::FakeDiscord(const std::filesystem::path& dir, int index)
    : path_(dir / ("discord-ipc-" + std::to_string(index))) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = path_.string();
  // The path and its terminating zero must both fit in sun_path, hence the >= check.
  if (listener_ < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("fake discord socket");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Removes any file already at the path, since bind fails when one is present.
  std::filesystem::remove(path_);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("fake discord bind");
  }
  thread_ = std::thread([this] { serve(); });
}

FakeDiscord::~FakeDiscord() {
  // The serve thread notices stop_ within one poll step, so the join does not wait on a pending
  // accept.
  stop_ = true;
  thread_.join();
  ::close(listener_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void FakeDiscord::plan(DiscordPlan plan) {
  std::lock_guard lock(mutex_);
  plans_.push_back(std::move(plan));
}

void FakeDiscord::release() { released_ = true; }

std::vector<DiscordConnection> FakeDiscord::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<DiscordFrame> FakeDiscord::frames() const {
  std::vector<DiscordFrame> all;
  // connections() copies under the lock; the flattening then happens outside it, in connection
  // order.
  for (const auto& c : connections()) all.insert(all.end(), c.frames.begin(), c.frames.end());
  return all;
}

void FakeDiscord::serve() {
  while (readable(listener_, stop_)) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop goes back to polling.
    if (fd < 0) continue;
    // A default-constructed plan (READY reply, no early close) when none is queued.
    DiscordPlan plan;
    {
      std::lock_guard lock(mutex_);
      if (!plans_.empty()) {
        plan = std::move(plans_.front());
        plans_.pop_front();
      }
      // Added before serving, so serve_connection finds this connection's entry as the last one.
      connections_.emplace_back();
    }
    changed_.notify_all();
    serve_connection(fd, std::move(plan));
    ::close(fd);
    {
      std::lock_guard lock(mutex_);
      // back() is still this connection's entry because only this thread appends, one connection
      // at a time.
      connections_.back().ended = true;
    }
    changed_.notify_all();
  }
}

void FakeDiscord::record(std::size_t connection, const DiscordFrame* frame, bool closed) {
  {
    std::lock_guard lock(mutex_);
    if (frame != nullptr) connections_[connection].frames.push_back(*frame);
    // host_closed only ever goes from false to true.
    connections_[connection].host_closed = connections_[connection].host_closed || closed;
  }
  changed_.notify_all();
}

bool FakeDiscord::read_frame(int fd, DiscordFrame& frame) {
  const auto read_exact = [&](char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      if (!readable(fd, stop_)) return false;
      const ssize_t n = ::recv(fd, out + got, size - got, 0);
      // recv gives 0 once the host closed its side; that, an error or stop ends the read with
      // false.
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  };
  unsigned char header[8];
  if (!read_exact(reinterpret_cast<char*>(header), sizeof header)) return false;
  frame.opcode = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                 static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  const std::uint32_t length = static_cast<std::uint32_t>(header[4]) | static_cast<std::uint32_t>(header[5]) << 8 |
                               static_cast<std::uint32_t>(header[6]) << 16 |
                               static_cast<std::uint32_t>(header[7]) << 24;
  // The body buffer is sized to the decoded length before it is filled.
  frame.body.assign(length, '\0');
  return read_exact(frame.body.data(), length);
}

void FakeDiscord::serve_connection(int fd, DiscordPlan plan) {
  // Only this thread appends to connections_, so the entry serve() just added is the last.
  const std::size_t index = connections().size() - 1;
  DiscordFrame frame;
  // A handshake frame that never fully arrives records no frame and marks the host as closed.
  if (!read_frame(fd, frame)) return record(index, nullptr, true);
  record(index, &frame, false);

  // close: return without replying; serve() then closes the socket.
  if (plan.handshake == DiscordPlan::Handshake::close) return;
  if (plan.handshake == DiscordPlan::Handshake::stall) {
    stalled_ = true;
    // Held until released; a host that gives up meanwhile closes its side.
    while (!released_ && !stop_) {
      pollfd p{fd, POLLIN, 0};
      char probe;
      // MSG_PEEK reports 0 or an error once the host closed, ending the stall early without
      // consuming any pending data.
      if (::poll(&p, 1, kPollMs) > 0 && ::recv(fd, &probe, 1, MSG_PEEK) <= 0) break;
    }
    stalled_ = false;
  }
  // The default reply is an opcode 1 frame carrying a READY dispatch.
  const std::string reply =
      plan.reply.empty() ? discord_frame_bytes(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})")
                         : plan.reply;
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);

  // close_after defaults to SIZE_MAX, so the loop in effect runs until the host closes or stop_ is
  // set; with 0 the connection closes right after the reply.
  for (std::size_t count = 0; count < plan.close_after; ++count) {
    if (!read_frame(fd, frame)) return record(index, nullptr, true);
    record(index, &frame, false);
  }
}

}  // namespace quarvel::test
