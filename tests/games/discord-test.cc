// The Discord client cannot run on a test machine; FakeDiscord stands in for
// its local socket and records the frames byte for byte.
#include "launcher/games/discord.h"

#include "tests/support/fake-discord.h"
#include "tests/support/scoped-env.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::launcher {
namespace {

using namespace std::chrono_literals;
using test::DiscordConnection;
using test::DiscordFrame;
using test::DiscordPlan;
using test::FakeDiscord;

DiscordOptions options_in(const test::TempDir& dir, std::shared_ptr<std::atomic<std::uint64_t>> clock = nullptr) {
  DiscordOptions options;
  options.client_id = "1234";
  options.socket_dir = dir.path();
  if (clock) options.unix_seconds = [clock] { return clock->load(); };
  return options;
}

// The body with its nonce cut out, after checking the nonce's form.
std::string without_nonce(const DiscordFrame& frame) {
  static const std::regex form(
      R"re(^(.*),"nonce":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"\}$)re");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(frame.body, m, form)) << frame.body;
  return m.empty() ? frame.body : m[1].str() + "}";
}

std::string nonce_of(const DiscordFrame& frame) {
  const auto at = frame.body.rfind("\"nonce\":\"");
  return at == std::string::npos ? "" : frame.body.substr(at + 9, 36);
}

std::string set_activity(const std::string& details_json, const std::string& state_json, std::uint64_t start) {
  return R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"Quarvel"},"details":)" + details_json +
         R"(,"state":)" + state_json + R"(,"timestamps":{"start":)" + std::to_string(start) + R"(}},"pid":)" +
         std::to_string(::getpid()) + R"(},"cmd":"SET_ACTIVITY"})";
}

const std::string kClear = R"({"args":{"activity":null,"pid":)" + std::to_string(::getpid()) +
                           R"(},"cmd":"SET_ACTIVITY"})";
const DiscordFrame kHandshake{0, R"({"client_id":"1234","v":1})"};

auto frame_count(std::size_t connection, std::size_t count) {
  return [=](const std::vector<DiscordConnection>& c) {
    return c.size() > connection && c[connection].frames.size() >= count;
  };
}

TEST(Discord, FramesAreByteExact) {
  test::TempDir dir;
  FakeDiscord peer(dir.path(), 0);
  auto clock = std::make_shared<std::atomic<std::uint64_t>>(1700000000);
  const auto sender = spawn_discord_worker(options_in(dir, clock));
  const std::string tricky = "Играет в \"Звёзды\" \\ ok";
  EXPECT_TRUE(sender.send(idle_presence()));
  EXPECT_TRUE(sender.send(std::nullopt));
  EXPECT_TRUE(sender.send(Presence{tricky, "Quarvel", false}));
  EXPECT_TRUE(sender.send(idle_presence()));
  ASSERT_TRUE(peer.wait(frame_count(0, 5)));

  const auto frames = peer.frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0], kHandshake);
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].opcode, 1u);
  EXPECT_EQ(without_nonce(frames[1]), set_activity(R"("В лаунчере")", R"("Quarvel")", 1700000000));
  EXPECT_EQ(without_nonce(frames[2]), kClear);
  EXPECT_EQ(without_nonce(frames[3]), set_activity(R"("Играет в \"Звёзды\" \\ ok")", R"("Quarvel")", 1700000000));
  EXPECT_EQ(nlohmann::json::parse(frames[3].body)["args"]["activity"]["details"], tricky);
  EXPECT_EQ(without_nonce(frames[4]), without_nonce(frames[1]));

  std::set<std::string> nonces;
  for (std::size_t i = 1; i < frames.size(); ++i) nonces.insert(nonce_of(frames[i]));
  EXPECT_EQ(nonces.size(), 4u);
}

TEST(Discord, StartTimeFollowsWithStart) {
  test::TempDir dir;
  FakeDiscord peer(dir.path(), 0);
  auto clock = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto sender = spawn_discord_worker(options_in(dir, clock));
  struct Step {
    std::uint64_t now;
    bool with_start;
    std::uint64_t start;
  };
  const std::vector<Step> steps = {
      {100, false, 100},  // nothing set yet: now
      {200, false, 100},  // kept
      {300, true, 300},   // restarted
      {400, false, 300},  // kept again
      {500, true, 500},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock->store(steps[i].now);
    ASSERT_TRUE(sender.send(Presence{"d", "s", steps[i].with_start}));
    ASSERT_TRUE(peer.wait(frame_count(0, i + 2)));
    EXPECT_EQ(without_nonce(peer.frames()[i + 1]), set_activity(R"("d")", R"("s")", steps[i].start)) << i;
  }
}

TEST(Discord, UsesTheFirstSocketThatOpens) {
  test::TempDir dir;
  {
    // discord-ipc-0 is left behind by a client that is gone; -1 does not exist.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (dir.path() / "discord-ipc-0").string();
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  FakeDiscord peer(dir.path(), 2);
  FakeDiscord later(dir.path(), 3);
  const auto sender = spawn_discord_worker(options_in(dir));
  ASSERT_TRUE(sender.send(idle_presence()));
  ASSERT_TRUE(peer.wait(frame_count(0, 2)));
  EXPECT_TRUE(later.connections().empty());
}

TEST(Discord, MissingClientCostsOnlyTheMessage) {
  test::TempDir dir;
  // No client at discord-ipc-0 to -8; the one at -9 closes every connection
  // at once. Its connections show that the worker has handled a message.
  FakeDiscord gone(dir.path(), 9);
  DiscordPlan close;
  close.handshake = DiscordPlan::Handshake::close;
  for (int i = 0; i < 2; ++i) gone.plan(close);
  const auto sender = spawn_discord_worker(options_in(dir));
  EXPECT_TRUE(sender.send(Presence{"dropped", "Quarvel", true}));
  EXPECT_TRUE(sender.send(std::nullopt));
  ASSERT_TRUE(gone.wait([](const auto& connections) { return connections.size() == 2 && connections[1].ended; }));

  FakeDiscord peer(dir.path(), 0);
  ASSERT_TRUE(sender.send(Presence{"shown", "Quarvel", true}));
  ASSERT_TRUE(peer.wait(frame_count(0, 2)));
  const auto frames = peer.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], kHandshake);
  EXPECT_EQ(nlohmann::json::parse(frames[1].body)["args"]["activity"]["details"], "shown");
}

TEST(Discord, FailedHandshakeDropsTheMessageAndTheNextOneReconnects) {
  struct Case {
    std::string name;
    DiscordPlan plan;
    std::chrono::milliseconds timeout;
    bool accepted;
  };
  const auto reply_of = [](std::string raw) {
    DiscordPlan plan;
    plan.reply = std::move(raw);
    return plan;
  };
  const std::string largest = "\"" + std::string(64 * 1024 - 2, 'x') + "\"";
  const std::vector<Case> cases = {
      {"closed without reply", DiscordPlan{DiscordPlan::Handshake::close, "", 0}, 60s, false},
      {"no reply", DiscordPlan{DiscordPlan::Handshake::stall, "", 0}, 300ms, false},
      {"reply cut short", reply_of(test::discord_header_bytes(1, 10) + "{\"a"), 300ms, false},
      {"reply not JSON", reply_of(test::discord_frame_bytes(1, "hello")), 60s, false},
      {"reply not UTF-8", reply_of(test::discord_frame_bytes(1, "\"\xFF\"")), 60s, false},
      {"reply with a NUL after its JSON", reply_of(test::discord_frame_bytes(1, std::string("8\0\0", 3))), 60s, false},
      {"reply too long", reply_of(test::discord_header_bytes(1, 64 * 1024 + 1)), 60s, false},
      {"error reply", reply_of(test::discord_frame_bytes(2, R"({"code":4000,"message":"bad"})")), 60s, true},
      {"longest reply", reply_of(test::discord_frame_bytes(1, largest)), 60s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    FakeDiscord peer(dir.path(), 0);
    peer.plan(c.plan);
    auto options = options_in(dir);
    options.handshake_timeout = c.timeout;
    const auto sender = spawn_discord_worker(options);
    ASSERT_TRUE(sender.send(Presence{"first", "Quarvel", true}));
    if (c.accepted) {
      ASSERT_TRUE(peer.wait(frame_count(0, 2)));
      continue;
    }
    ASSERT_TRUE(peer.wait([](const auto& conns) { return !conns.empty() && conns[0].ended; }));
    ASSERT_TRUE(sender.send(Presence{"second", "Quarvel", true}));
    ASSERT_TRUE(peer.wait(frame_count(1, 2)));
    const auto conns = peer.connections();
    EXPECT_EQ(conns[0].frames, std::vector<DiscordFrame>{kHandshake});  // no close frame, no message
    EXPECT_EQ(conns[1].frames.size(), 2u);
    EXPECT_EQ(conns[1].frames[0], kHandshake);
    EXPECT_EQ(nlohmann::json::parse(conns[1].frames[1].body)["args"]["activity"]["details"], "second");
  }
}

TEST(Discord, WriteFailureForgetsTheConnection) {
  test::TempDir dir;
  FakeDiscord peer(dir.path(), 0);
  DiscordPlan plan;
  plan.close_after = 1;
  peer.plan(plan);
  const auto sender = spawn_discord_worker(options_in(dir));
  ASSERT_TRUE(sender.send(idle_presence()));
  ASSERT_TRUE(peer.wait([](const auto& conns) { return !conns.empty() && conns[0].ended; }));

  ASSERT_TRUE(sender.send(Presence{"lost", "Quarvel", true}));  // meets the closed socket
  ASSERT_TRUE(sender.send(std::nullopt));                       // connects anew, then clears
  ASSERT_TRUE(peer.wait(frame_count(1, 2)));
  const auto conns = peer.connections();
  ASSERT_EQ(conns.size(), 2u);
  EXPECT_EQ(conns[0].frames.size(), 2u);
  EXPECT_EQ(conns[1].frames[0], kHandshake);
  EXPECT_EQ(without_nonce(conns[1].frames[1]), kClear);
}

TEST(Discord, SendingNeverWaitsForTheClient) {
  test::TempDir dir;
  FakeDiscord peer(dir.path(), 0);
  peer.plan(DiscordPlan{DiscordPlan::Handshake::stall, "", std::numeric_limits<std::size_t>::max()});
  auto options = options_in(dir);
  options.handshake_timeout = 10min;
  const auto sender = spawn_discord_worker(options);
  ASSERT_TRUE(sender.send(idle_presence()));
  ASSERT_TRUE(test::wait_for([&] { return peer.stalled(); }));

  constexpr int kQueued = 300;
  for (int i = 0; i < kQueued; ++i) ASSERT_TRUE(sender.send(Presence{std::to_string(i), "Quarvel", false}));
  EXPECT_TRUE(peer.stalled());  // every send returned while the worker still waits

  peer.release();
  ASSERT_TRUE(peer.wait(frame_count(0, kQueued + 2)));
  const auto frames = peer.frames();
  for (int i = 0; i < kQueued; ++i) {
    EXPECT_EQ(nlohmann::json::parse(frames[static_cast<std::size_t>(i) + 2].body)["args"]["activity"]["details"],
              std::to_string(i));
  }
}

TEST(Discord, WorkerEndsWithItsLastSender) {
  EXPECT_FALSE(PresenceSender{}.send(idle_presence()));

  test::TempDir dir;
  FakeDiscord peer(dir.path(), 0);
  auto sender = std::make_unique<PresenceSender>(spawn_discord_worker(options_in(dir)));
  auto copy = std::make_unique<PresenceSender>(*sender);
  sender.reset();
  ASSERT_TRUE(copy->send(idle_presence()));
  ASSERT_TRUE(peer.wait(frame_count(0, 2)));
  EXPECT_FALSE(peer.connections()[0].host_closed);

  copy.reset();
  EXPECT_TRUE(peer.wait([](const auto& conns) { return conns[0].host_closed; }));
}

TEST(Discord, SocketFolderFromTheEnvironment) {
  struct Case {
    const char* runtime;
    const char* tmp;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"/run/user/7", "/var/tmp", "/run/user/7"},
      {nullptr, "/var/tmp", "/var/tmp"},
      {"", "/var/tmp", "/var/tmp"},
      {nullptr, nullptr, "/tmp"},
  };
  const auto text = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
  for (const auto& c : cases) {
    test::ScopedEnv env("XDG_RUNTIME_DIR", text(c.runtime));
    env.set("TMPDIR", text(c.tmp));
    EXPECT_EQ(discord_socket_dir(), c.expected);
  }
}

}  // namespace
}  // namespace quarvel::launcher
