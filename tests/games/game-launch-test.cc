/*
 * Tests launch_game end to end against a fake game installed in a temporary library. The fixture
 * builds a LaunchContext whose callbacks map slugs to folders under the temp dir, give a fixed
 * device id and read a shared presence flag. Every game-state event is recorded together with
 * whether its slug was in the running map at that moment. Each installed game writes a JSON report
 * and blocks until a gate file appears. A test can therefore inspect the running state, create the
 * gate to let the game exit, and then wait on the event condition variable for the exit event.
 */
#include "launcher/games/game-launch.h"

#include "core/scan.h"
#include "core/state.h"
#include "tests/support/fake-discord.h"
#include "tests/support/fake-game.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returned by the device_id callback and expected again inside the handoff body that the game
// fetches.
const std::string kDeviceId = "dev-0123456789abcdef0123456789abcdef";

class GameLaunch : public ::testing::Test {
 protected:
  // One call of emit_game_state, with a snapshot of the running map taken at that call, so a test
  // can tell whether the slug was removed before or after its exit event went out.
  struct Event {
    GameStatePayload payload;
    bool listed;  // the slug was in the running map when the event went out
  };

  // The callbacks capture the shared_ptr members by copy rather than this, so the state they touch
  // lives as long as any copy of the callback does.
  GameLaunch() {
    DiscordOptions discord;
    discord.client_id = "1";
    // The presence worker looks for its socket in the temp dir, the same folder FakeDiscord is
    // given in the presence test.
    discord.socket_dir = temp_.path();
    context_.running = running_;
    context_.presence = spawn_discord_worker(discord);
    // The atomic is read on every call, so a test that flips *rpc_ changes what the next call of
    // discord_rpc returns.
    context_.discord_rpc = [rpc = rpc_] { return rpc->load(); };
    // Resolves slugs only when they are non-empty and made of lowercase ASCII letters, digits and
    // hyphens; "Bad/Slug" fails at its 'B' and yields the "bad slug" error that the refusal test
    // expects.
    context_.game_dir = [library = temp_.path() / "games"](std::string_view slug) -> expected<fs::path, LauncherError> {
      if (slug.empty() || slug.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos) {
        return unexpected(LauncherError::other("bad slug"));
      }
      return library / slug;
    };
    context_.device_id = [] { return kDeviceId; };
    context_.emit_game_state = [events = events_, running = running_](const GameStatePayload& payload) {
      // The running map is queried before the event is stored, so listed reflects the map as it
      // stood when the launcher emitted the event.
      const bool listed = running->lock()->contains(payload.slug);
      {
        std::lock_guard lock(events->mutex);
        events->list.push_back({payload, listed});
      }
      // Notifying after the lock is released wakes wait_events, which rechecks the list size under
      // the same mutex.
      events->changed.notify_all();
    };
  }

  fs::path game_dir(const std::string& slug) const { return temp_.path() / "games" / slug; }
  fs::path report_path(const std::string& slug) const { return temp_.path() / (slug + "-report.json"); }
  fs::path gate_path(const std::string& slug) const { return temp_.path() / (slug + "-gate"); }

  // Prepends the report and gate arguments to any extra ones, and returns the install state so
  // that a test can alter it and save it again.
  core::InstallState install(const std::string& slug, std::vector<std::string> extra_args = {}) {
    std::vector<std::string> args = {"--out", report_path(slug).string(), "--wait-for", gate_path(slug).string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return test::install_fake_game(game_dir(slug), std::move(args));
  }

  std::vector<Event> events() const {
    std::lock_guard lock(events_->mutex);
    return events_->list;
  }
  // Waits until at least count events have been recorded in total, not count new ones, and returns
  // false once kHangGuard runs out.
  bool wait_events(std::size_t count) const {
    std::unique_lock lock(events_->mutex);
    return events_->changed.wait_for(lock, test::kHangGuard, [&] { return events_->list.size() >= count; });
  }
  bool is_running(const std::string& slug) const { return running_->lock()->contains(slug); }

  // Maps success to "ok" and an error to its serialized JSON, so both outcomes compare as a single
  // string.
  static std::string error_json(const expected<void, LauncherError>& result) {
    return result ? "ok" : serialize_launcher_error(result.error()).dump();
  }

  test::TempDir temp_;
  // Shared by context_.running and the emit callback, which reads it through the same lock.
  std::shared_ptr<RunningGames> running_ = std::make_shared<RunningGames>("running games");
  // Starts false, so presence updates stay off unless a test switches them on.
  std::shared_ptr<std::atomic<bool>> rpc_ = std::make_shared<std::atomic<bool>>(false);
  struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> list;
  };
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  LaunchContext context_;
};

// Launch returns while the game is held at its gate, which gives the test time to check the
// running state and a repeated launch before letting the game go.
TEST_F(GameLaunch, RunsTheGameWithItsHandoffUntilItExits) {
  install("star-miner", {"--exit", "3"});
  // The title and ticket hold non-ASCII characters and quotes, and the ticket is expected back
  // unchanged in the handoff body.
  const LaunchArgs args{"star-miner", "Звёздный \"шахтёр\"", "ticket-Ж", "https://api.example.test/v1"};
  ASSERT_EQ(error_json(launch_game(context_, args)), "ok");
  EXPECT_TRUE(is_running("star-miner"));
  // The running event has already been emitted by the time launch_game returns, so exactly one is
  // present with no waiting.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(game_state_json(events()[0].payload),
            R"({"slug":"star-miner","running":true,"exit_code":null,"play_seconds":0})");
  // The first game is still blocked at its gate, so a second launch of the same slug is refused.
  EXPECT_EQ(error_json(launch_game(context_, args)), R"({"kind":"already_running"})");

  // The report appears only after the game has fetched its handoff, so the test polls for it.
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(report_path("star-miner")); }));
  const auto report = nlohmann::json::parse(test::read_file(report_path("star-miner")));
  EXPECT_EQ(report["status"], 200) << report["curl_error"];
  EXPECT_EQ(report["body"], handoff_body({args.api_url, kDeviceId, "star-miner", args.ticket}));
  EXPECT_EQ(report["api"], args.api_url);
  EXPECT_EQ(report["game"], "star-miner");
  EXPECT_EQ(report["cwd"], game_dir("star-miner").string());
  EXPECT_EQ(report["fds"], nlohmann::json::array());
  // Creating the gate lets the game finish with the exit code 3 it was installed with.
  std::ofstream(gate_path("star-miner")).put('x');

  ASSERT_TRUE(wait_events(2));
  const auto exit_event = events()[1];
  // The slug has left the running map before its exit event is emitted.
  EXPECT_FALSE(exit_event.listed);
  // play_seconds depends on timing, so the expected JSON takes it from the event itself and checks
  // only the other fields exactly.
  EXPECT_EQ(game_state_json(exit_event.payload),
            R"({"slug":"star-miner","running":false,"exit_code":3,"play_seconds":)" +
                std::to_string(exit_event.payload.play_seconds) + "}");
  EXPECT_FALSE(is_running("star-miner"));

  // The execute bit given at the first launch left the recorded time alone.
  fs::remove(report_path("star-miner"));
  // The gate file still exists, so this run does not block; it exits at once, and its running and
  // exit events bring the total to four.
  ASSERT_EQ(error_json(launch_game(context_, args)), "ok");
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(report_path("star-miner")); }));
  const auto second = nlohmann::json::parse(test::read_file(report_path("star-miner")));
  EXPECT_EQ(second["status"], 200);
  ASSERT_TRUE(wait_events(4));
}

// Both gates exist before launch, so neither game blocks: crash is killed by signal 9 and slow
// sleeps 1.2 s without fetching.
TEST_F(GameLaunch, ExitCodeIsNullForASignalAndPlayTimeIsWholeSeconds) {
  install("crash", {"--signal", "9"});
  install("slow", {"--sleep-ms", "1200", "--no-fetch"});
  std::ofstream(gate_path("crash")).put('x');
  std::ofstream(gate_path("slow")).put('x');
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(error_json(launch_game(context_, {"crash", "", "", ""})), "ok");
  ASSERT_EQ(error_json(launch_game(context_, {"slow", "", "", ""})), "ok");
  ASSERT_TRUE(wait_events(4));
  // The game ran within this wait: whole seconds of it cannot exceed the wait.
  const auto waited = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  // Keyed by slug, because the two games may finish in either order.
  std::map<std::string, GameStatePayload> exits;
  for (const auto& event : events()) {
    if (!event.payload.running) exits.emplace(event.payload.slug, event.payload);
  }
  ASSERT_EQ(exits.size(), 2u);
  ASSERT_TRUE(exits.contains("crash") && exits.contains("slow"));
  EXPECT_EQ(exits.at("crash").exit_code, std::nullopt);
  EXPECT_EQ(exits.at("slow").exit_code, 0);
  // A 1.2 s run counts at least one whole second.
  EXPECT_GE(exits.at("slow").play_seconds, 1u);
  EXPECT_LE(exits.at("slow").play_seconds, static_cast<std::uint64_t>(waited));
}

// Each case reinstalls the game, alters its files or saved state, and expects launch_game to fail
// with the given JSON while the running map and the event list stay empty.
TEST_F(GameLaunch, RefusalsStartNothing) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir, core::InstallState& state)> damage;
    std::string slug = "game";
    std::string error;
  };
  // The expected message names the absolute path of the program it tried to start.
  const auto missing_program = game_dir("game") / "bin" / "missing";
  const std::vector<Case> cases = {
      {"bad slug", nullptr, "Bad/Slug", R"({"kind":"other","message":"bad slug"})"},
      {"no record", [](const fs::path& dir, core::InstallState&) { fs::remove_all(dir / ".quarvel"); }, "game",
       R"({"kind":"not_installed"})"},
      {"unfinished install", [](const fs::path&, core::InstallState& s) { s.complete = false; }, "game",
       R"({"files":[],"kind":"files_changed"})"},
      {"deleted and touched files",
       [](const fs::path& dir, core::InstallState&) {
         fs::remove(dir / "data" / "level.dat");
         // Moving the modification time back an hour makes bin/game count as changed, while the
         // removed data file is reported alongside it.
         fs::last_write_time(dir / "bin" / "game", fs::last_write_time(dir / "bin" / "game") - 1h);
       },
       "game", R"({"files":["bin/game","data/level.dat"],"kind":"files_changed"})"},
      {"executable outside", [](const fs::path&, core::InstallState& s) { s.executable = "../game/bin/game"; }, "game",
       R"({"kind":"other","message":"bad executable path"})"},
      {"executable with a backslash", [](const fs::path&, core::InstallState& s) { s.executable = "bin\\game"; },
       "game", R"({"kind":"other","message":"bad executable path"})"},
      {"executable missing", [](const fs::path&, core::InstallState& s) { s.executable = "bin/missing"; }, "game",
       nlohmann::json({{"kind", "other"},
                       {"message", "Не удалось запустить " + missing_program.string() +
                                       ": No such file or directory (os error 2)"}})
           .dump()},
      {"executable is a folder", [](const fs::path&, core::InstallState& s) { s.executable = "data"; }, "game",
       nlohmann::json({{"kind", "other"},
                       {"message", "Не удалось запустить " + (game_dir("game") / "data").string() +
                                       ": Permission denied (os error 13)"}})
           .dump()},
  };
  *rpc_ = true;
  // rpc_ is on for every case, so a refusal must not reach presence either.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder makes each case start from a fresh install rather than the previous
    // case's damage.
    fs::remove_all(game_dir("game"));
    auto state = install("game");
    if (c.damage) {
      c.damage(game_dir("game"), state);
      // The "no record" case deletes the .quarvel folder, so saving is skipped to keep the record
      // absent.
      if (fs::exists(game_dir("game") / ".quarvel")) {
        ASSERT_TRUE(core::save_install_state(game_dir("game"), state).has_value());
      }
    }
    EXPECT_EQ(error_json(launch_game(context_, {c.slug, "t", "k", "u"})), c.error);
    EXPECT_TRUE(running_->lock()->empty());
    EXPECT_TRUE(events().empty());
  }
  // The game writes its report only when it runs, so its absence shows that no case started it.
  EXPECT_FALSE(fs::exists(report_path("game")));
}

// Whether presence is sent for a game is decided by the setting at launch; switching the setting
// while the game runs changes nothing for that game.
TEST_F(GameLaunch, PresenceFollowsTheSettingAsItWasAtLaunch) {
  test::FakeDiscord discord(temp_.path(), 0);
  const auto details = [&] {
    std::vector<std::string> out;
    for (const auto& frame : discord.frames()) {
      const auto body = nlohmann::json::parse(frame.body);
      // Only opcode 1 frames carry an activity, so other frames are left out of the list of
      // details.
      if (frame.opcode == 1) out.push_back(body["args"]["activity"]["details"]);
    }
    return out;
  };
  install("on");
  install("off");

  *rpc_ = true;
  ASSERT_EQ(error_json(launch_game(context_, {"on", "Тест \"1\"", "", ""})), "ok");
  *rpc_ = false;  // switched off while the game runs
  std::ofstream(gate_path("on")).put('x');
  ASSERT_TRUE(wait_events(2));
  // Three frames on the first connection are awaited; the details then show the playing presence
  // followed by the launcher presence sent at exit.
  ASSERT_TRUE(discord.wait([](const auto& c) { return !c.empty() && c[0].frames.size() >= 3; }));
  EXPECT_EQ(details(), (std::vector<std::string>{"Играет в Тест \"1\"", "В лаунчере"}));

  ASSERT_EQ(error_json(launch_game(context_, {"off", "Другая", "", ""})), "ok");
  *rpc_ = true;  // switched on while the game runs
  std::ofstream(gate_path("off")).put('x');
  ASSERT_TRUE(wait_events(4));
  // The marker goes through the same worker after the "off" game has exited, so once it arrives
  // any presence queued for that game would already have arrived.
  context_.presence.send(Presence{"marker", "Quarvel", false});
  ASSERT_TRUE(discord.wait([](const auto& c) { return c[0].frames.size() >= 4; }));
  EXPECT_EQ(details(), (std::vector<std::string>{"Играет в Тест \"1\"", "В лаунчере", "marker"}));
}

// LaunchArgs is read from an object by field name, with extra keys ignored, or from an array of
// exactly four strings; each failure has its own exact message.
TEST(LaunchArgsReading, ObjectOrArrayOfFourStrings) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: read as slug "s", title "t", ticket "k", api_url "u"
  };
  const std::vector<Case> cases = {
      {R"({"slug":"s","title":"t","ticket":"k","api_url":"u","extra":1})", nullptr},
      {R"(["s","t","k","u"])", nullptr},
      {R"({"slug":"s","title":"t","ticket":"k"})", "missing field `api_url`"},
      {R"({"slug":"s","title":5,"ticket":"k","api_url":"u"})", "invalid type: integer `5`, expected a string"},
      {R"(["s","t","k"])", "invalid length 3, expected struct LaunchArgs with 4 elements"},
      {R"(["s","t","k","u","x"])", "invalid length 5, expected fewer elements in array"},
      {R"(["s","t",null,"u"])", "invalid type: null, expected a string"},
      {R"("s")", "invalid type: string \"s\", expected struct LaunchArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Each JSON text is parsed first and then read, so the cases test only the LaunchArgs reading
    // step.
    const auto read = launch_args_from_json(nlohmann::json::parse(c.json));
    if (c.error == nullptr) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(std::vector<std::string>({read->slug, read->title, read->ticket, read->api_url}),
                std::vector<std::string>({"s", "t", "k", "u"}));
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace quarvel::launcher
