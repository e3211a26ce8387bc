// A stand-in for the Discord desktop client's local socket (no real Discord
// client can run on a test machine): it listens on <dir>/discord-ipc-<index>,
// records every frame it receives per connection, and answers, refuses,
// stalls or closes as planned.
#pragma once

#include "tests/support/wait-for.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::test {

struct DiscordFrame {
  std::uint32_t opcode = 0;
  std::string body;
  friend bool operator==(const DiscordFrame&, const DiscordFrame&) = default;
};

struct DiscordConnection {
  std::vector<DiscordFrame> frames;
  bool host_closed = false;  // the host closed its side
  bool ended = false;        // the peer is done with it (its socket is closed)
};

// What the peer does on one connection once the handshake frame arrived.
struct DiscordPlan {
  enum class Handshake { reply, close, stall };
  Handshake handshake = Handshake::reply;
  // Raw bytes sent as the handshake reply; empty: a READY frame.
  std::string reply;
  // Close the connection after this many frames following the handshake.
  std::size_t close_after = std::numeric_limits<std::size_t>::max();
};

// A frame header: opcode and body length, both little-endian.
std::string discord_header_bytes(std::uint32_t opcode, std::uint32_t length);
// The header followed by the body.
std::string discord_frame_bytes(std::uint32_t opcode, const std::string& body);

class FakeDiscord {
 public:
  FakeDiscord(const std::filesystem::path& dir, int index);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  // Plans for the next connections, in order; unplanned ones get the default.
  void plan(DiscordPlan plan);
  // Lets a stalled handshake go on with its reply.
  void release();

  [[nodiscard]] std::vector<DiscordConnection> connections() const;
  // Every frame of every connection, in order.
  [[nodiscard]] std::vector<DiscordFrame> frames() const;
  // Waits until `done(connections())` holds.
  template <class Predicate>
  bool wait(Predicate done, std::chrono::milliseconds timeout = kHangGuard) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(connections_); });
  }
  [[nodiscard]] bool stalled() const { return stalled_; }

 private:
  void serve();
  void serve_connection(int fd, DiscordPlan plan);
  bool read_frame(int fd, DiscordFrame& frame);
  void record(std::size_t connection, const DiscordFrame* frame, bool closed);

  std::filesystem::path path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> stalled_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<DiscordPlan> plans_;
  std::vector<DiscordConnection> connections_;
  std::thread thread_;
};

}  // namespace quarvel::test
