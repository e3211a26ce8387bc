// Discord presence: one worker thread owns the connection to the local
// Discord client (a Unix socket discord-ipc-0 … discord-ipc-9); the rest of
// the host only queues messages for it and never waits for Discord.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarvel::launcher {

struct Presence {
  std::string details;
  std::string state;
  // Restart the activity's clock at the time the worker handles the message.
  bool with_start = false;
};

// "В лаунчере" / "Quarvel", with a fresh start time.
[[nodiscard]] Presence idle_presence();

namespace detail {
struct PresenceChannel;
struct PresenceLink;
}  // namespace detail

// A handle on the worker's queue. Copies share the queue; the worker ends
// once every copy is gone. Usable from any thread.
class PresenceSender {
 public:
  PresenceSender() = default;

  // Queues a presence, or a clear of the activity when `message` is empty.
  // Never blocks. False when there is no worker to take it.
  bool send(std::optional<Presence> message) const;

 private:
  friend PresenceSender make_presence_sender(std::shared_ptr<detail::PresenceChannel>);
  std::shared_ptr<detail::PresenceLink> link_;
};

struct DiscordOptions {
  std::string client_id;
  // Folder holding the discord-ipc-N sockets; empty: discord_socket_dir().
  std::filesystem::path socket_dir;
  // Longest wait for the reply to the handshake.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(5)};
  // A handshake reply announcing a longer body is refused.
  std::size_t max_reply_body = 64 * 1024;
  // Unix time in whole seconds; empty: the system clock (0 before 1970).
  std::function<std::uint64_t()> unix_seconds;
};

// The built-in client id with the defaults above.
[[nodiscard]] DiscordOptions default_discord_options();

// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
[[nodiscard]] std::filesystem::path discord_socket_dir();

// Starts the worker thread (detached) and answers the sender of its queue.
[[nodiscard]] PresenceSender spawn_discord_worker(DiscordOptions options = default_discord_options());

}  // namespace quarvel::launcher
