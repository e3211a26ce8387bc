// launch_game end to end: quarvel-hostctl starts the game stand-in, which
// fetches its hand-off; a FakeDiscord in the runtime folder stands in for the
// Discord client (none can run here).
#include "core/scan.h"
#include "core/state.h"
#include "launcher/games/handoff-server.h"
#include "tests/support/content.h"
#include "tests/support/fake-discord.h"
#include "tests/support/fake-game.h"
#include "tests/support/hostctl.h"
#include "tests/support/http-server.h"
#include "tests/support/loopback-client.h"
#include "tests/support/manifest-signer.h"
#include "tests/support/served-release.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class HostctlLaunch : public ::testing::Test {
 protected:
  // The runtime folder is created with mode 0700 before any host starts, since the XDG rules ask
  // this of XDG_RUNTIME_DIR, and each test's FakeDiscord is placed in it.
  HostctlLaunch() {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms(0700));
  }

  // This must match start(): the host keeps games under XDG_DATA_HOME, which start() points at the
  // "data" folder here.
  fs::path game_dir(const std::string& slug) const {
    return temp_.path() / "data" / "com.quarvel.launcher" / "games" / slug;
  }
  fs::path report(const std::string& slug) const { return temp_.path() / (slug + ".json"); }
  fs::path gate(const std::string& slug) const { return temp_.path() / (slug + ".gate"); }
  void open_gate(const std::string& slug) const { std::ofstream(gate(slug)).put('x'); }

  // Every game gets --out and --wait-for first, then `extra`. The returned InstallState is the
  // record that one test later compares with what is on disk.
  core::InstallState install(const std::string& slug, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--out", report(slug).string(), "--wait-for", gate(slug).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::install_fake_game(game_dir(slug), std::move(args));
  }
  // The report is parsed with exceptions off, so a malformed report becomes a discarded value
  // rather than a throw. A timed-out wait is recorded as a failure, but reading still goes on.
  json read_report(const std::string& slug) const {
    EXPECT_TRUE(test::wait_for([&] { return fs::exists(report(slug)); }));
    return json::parse(test::read_file(report(slug)), nullptr, false);
  }

  // Each call starts a separate host process over the same config, data and runtime folders. That
  // is how two processes come to share one game.
  test::HostCtl start() const {
    return test::HostCtl(QUARVEL_HOSTCTL, {{"XDG_CONFIG_HOME", (temp_.path() / "config").string()},
                                           {"XDG_DATA_HOME", (temp_.path() / "data").string()},
                                           {"XDG_RUNTIME_DIR", runtime_.string()}});
  }

  // The title and ticket carry quotes and non-ASCII text, so their escaping is exercised. The
  // title shows up again in the Discord activity details.
  static json launch_args(const std::string& slug) {
    return {{"args", {{"slug", slug}, {"title", "Игра \"X\""}, {"ticket", "tk-Ω"}, {"api_url", "https://api.test"}}}};
  }

  // temp_ must stay declared before runtime_, whose initializer reads temp_.path().
  test::TempDir temp_;
  fs::path runtime_ = temp_.path() / "run";
};

TEST_F(HostctlLaunch, GameRunsWithItsHandoffAndIsWatchedUntilItExits) {
  test::FakeDiscord discord(runtime_, 0);
  // The game exits with code 3 once its gate opens, which the ended event must report.
  install("star-miner", {"--exit", "3"});
  auto host = start();
  // device_id is request 1, so the launch below is answered as id 2.
  const auto device_id = host.call("device_id")["ok"].get<std::string>();

  EXPECT_EQ(host.call("launch_game", launch_args("star-miner")), json({{"id", 2}, {"ok", nullptr}}));
  // The running event goes out before the answer.
  const auto lines = host.lines();
  // The lines are the device_id answer, the game-state event, then the launch answer. The event at
  // index 1 shows it came first.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      lines[1],
      json({{"event", "game-state"},
            {"payload", {{"slug", "star-miner"}, {"running", true}, {"exit_code", nullptr}, {"play_seconds", 0}}}}));
  EXPECT_EQ(host.call("running_games")["ok"], json({"star-miner"}));
  // A second launch while the first game still runs is refused without a new event.
  EXPECT_EQ(host.call("launch_game", launch_args("star-miner"))["error"], json({{"kind", "already_running"}}));

  const auto seen = read_report("star-miner");
  EXPECT_EQ(seen["status"], 200) << seen["curl_error"];
  // The game fetched its hand-off with status 200, and the body is built from the api_url, this
  // host's device id, the slug and the ticket.
  EXPECT_EQ(seen["body"], handoff_body({"https://api.test", device_id, "star-miner", "tk-Ω"}));
  EXPECT_EQ(seen["api"], "https://api.test");
  EXPECT_EQ(seen["game"], "star-miner");
  EXPECT_EQ(seen["cwd"], game_dir("star-miner").string());
  EXPECT_EQ(seen["fds"], json::array());
  const std::string address = seen["handoff"];
  const int port = std::stoi(address.substr(address.find(':') + 1));
  // After the game's single fetch, the hand-off listener is gone and a second request is refused.
  EXPECT_EQ(test::ask_loopback(port, "GET " + address.substr(address.find('/')) + " HTTP/1.1\r\n\r\n"), "refused");

  open_gate("star-miner");
  // The second game-state event is the exit, sent once the released game has ended.
  ASSERT_TRUE(test::wait_for([&] { return host.events("game-state").size() == 2; }));
  const auto ended = host.events("game-state")[1];
  EXPECT_EQ(ended["running"], false);
  EXPECT_EQ(ended["exit_code"], 3);
  EXPECT_TRUE(ended["play_seconds"].is_number_unsigned());
  EXPECT_EQ(host.call("running_games")["ok"], json::array());

  // Only opcode-1 frames of the first connection are read. Their activity details go from the
  // launcher, to playing the title, and back.
  ASSERT_TRUE(discord.wait([](const auto& c) { return !c.empty() && c[0].frames.size() >= 4; }));
  std::vector<std::string> details;
  for (const auto& frame : discord.frames()) {
    if (frame.opcode == 1) details.push_back(json::parse(frame.body)["args"]["activity"]["details"]);
  }
  EXPECT_EQ(details, (std::vector<std::string>{"В лаунчере", "Играет в Игра \"X\"", "В лаунчере"}));
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(HostctlLaunch, RefusalsAnswerWithoutStartingAnything) {
  // "unfinished" is marked incomplete, so it is refused as files_changed with an empty file list.
  install("unfinished");
  {
    auto state = core::load_install_state(game_dir("unfinished"));
    state->complete = false;
    ASSERT_TRUE(core::save_install_state(game_dir("unfinished"), *state).has_value());
  }
  install("touched");
  // Removing a recorded file makes the launch list that file under files_changed.
  fs::remove(game_dir("touched") / "data" / "level.dat");
  install("escape");
  {
    auto state = core::load_install_state(game_dir("escape"));
    // An executable path that climbs out of the game folder is refused before anything starts.
    state->executable = "../touched/bin/game";
    ASSERT_TRUE(core::save_install_state(game_dir("escape"), *state).has_value());
  }
  install("broken");
  // The emptied executable's recorded size and time are refreshed to match it. The launch then
  // gets as far as starting the file, which fails with Exec format error.
  fs::resize_file(game_dir("broken") / "bin" / "game", 0);
  {
    auto state = core::load_install_state(game_dir("broken"));
    const auto seen = core::file_size_and_mtime(game_dir("broken") / "bin" / "game");
    state->files["bin/game"] = core::LocalFile{seen->first, std::string(64, '0'), seen->second};
    ASSERT_TRUE(core::save_install_state(game_dir("broken"), *state).has_value());
  }
  const std::string broken_path = (game_dir("broken") / "bin" / "game").string();

  struct Case {
    json args;
    json error;
  };
  // The last two cases fail while the request is decoded, so their error is a plain string rather
  // than a kind object.
  const std::vector<Case> cases = {
      {launch_args("Bad"), {{"kind", "other"}, {"message", "bad slug"}}},
      {launch_args("absent"), {{"kind", "not_installed"}}},
      {launch_args("unfinished"), {{"files", json::array()}, {"kind", "files_changed"}}},
      {launch_args("touched"), {{"files", {"data/level.dat"}}, {"kind", "files_changed"}}},
      {launch_args("escape"), {{"kind", "other"}, {"message", "bad executable path"}}},
      {launch_args("broken"),
       {{"kind", "other"}, {"message", "Не удалось запустить " + broken_path + ": Exec format error (os error 8)"}}},
      {{{"args", "star-miner"}},
       "invalid args `args` for command `launch_game`: invalid type: string \"star-miner\", expected struct LaunchArgs"},
      {json::object(), "command launch_game missing required key args"},
  };
  auto host = start();
  // One host answers every case in turn, and SCOPED_TRACE names the failing case by its arguments.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(host.call("launch_game", c.args)["error"], c.error);
  }
  EXPECT_EQ(host.call("running_games")["ok"], json::array());
  // No refusal may emit a game-state event or leave a game registered as running.
  EXPECT_TRUE(host.events("game-state").empty());
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(HostctlLaunch, HandoffTurnsAwayWrongPathsAndStalledClients) {
  // With --no-fetch, the game leaves its hand-off unclaimed, so the test can probe the listener
  // itself.
  install("quiet", {"--no-fetch"});
  auto host = start();
  ASSERT_EQ(host.call("launch_game", launch_args("quiet"))["ok"], nullptr);
  const auto seen = read_report("quiet");
  const std::string address = seen["handoff"];
  const int port = std::stoi(address.substr(address.find(':') + 1));
  const std::string path = address.substr(address.find('/'));

  // A path with a trailing slash does not match and is answered 404 with an empty body.
  EXPECT_EQ(test::ask_loopback(port, "GET " + path + "/ HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(test::ask_loopback(port, ""), "");  // says nothing: cut off after the read timeout
  EXPECT_EQ(test::ask_loopback(port, "GET " + std::string(100'000, 'x')), "");  // no line end within the line bound
  // The rejected attempts above do not use up the hand-off: the exact path still gets its body.
  const std::string answer = test::ask_loopback(port, "GET " + path + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer.ends_with(
      handoff_body({"https://api.test", host.call("device_id")["ok"].get<std::string>(), "quiet", "tk-Ω"})));

  open_gate("quiet");
  ASSERT_TRUE(test::wait_for([&] { return host.events("game-state").size() == 2; }));
  EXPECT_EQ(host.finish(), 0);
}

// The tool speaks JSON lines over its standard streams: a game it starts
// reads none of its requests and prints nothing among its answers.
TEST_F(HostctlLaunch, AGameStartedByTheToolKeepsOffItsRequestsAndAnswers) {
  // The game prints a line shaped like the answer with id 2 and reads its standard input. If
  // either stream were shared with the host's requests or answers, the running_games answer or the
  // input check below would show it.
  install("noisy", {"--say", R"({"id":2,"ok":"from the game"})", "--read-input"});
  auto host = start();
  // With no device_id call first, the launch is request 1 here.
  ASSERT_EQ(host.call("launch_game", launch_args("noisy")), json({{"id", 1}, {"ok", nullptr}}));
  const auto seen = read_report("noisy");  // written once it has printed and read its input
  EXPECT_EQ(seen["input"], "");
  EXPECT_EQ(seen["stdin"], "/dev/null");
  std::error_code ec;
  // The game's standard output is the host's standard error, which here is the test's own.
  EXPECT_EQ(seen["stdout"], fs::read_symlink("/proc/self/fd/2", ec).string()) << "the tool's standard error";
  EXPECT_EQ(host.call("running_games"), json({{"id", 2}, {"ok", {"noisy"}}}));

  open_gate("noisy");
  ASSERT_TRUE(test::wait_for([&] { return host.events("game-state").size() == 2; }));
  EXPECT_EQ(host.call("running_games"), json({{"id", 3}, {"ok", json::array()}}));
  // The game's printed line never appears among the host's answers.
  for (const auto& line : host.lines()) EXPECT_FALSE(line.contains("ok") && line["ok"] == "from the game");
  EXPECT_EQ(host.finish(), 0);
}

// One process runs the game; another may neither update, repair nor
// uninstall it until the game has exited.
TEST_F(HostctlLaunch, AGameRunningInOneProcessIsKeptWholeAgainstAnother) {
  // The install record is kept to prove later that the refused commands left it unchanged.
  const auto record = install("star-miner");
  auto running = start();
  auto other = start();
  ASSERT_EQ(running.call("launch_game", launch_args("star-miner"))["ok"], nullptr);
  // Games running in one host are not listed by another.
  EXPECT_EQ(other.call("running_games")["ok"], json::array()) << "each process knows only its own games";

  core::Manifest update;
  update.game = "star-miner";
  update.branch = "main";
  update.build_id = "b2";
  update.version = "2.0";
  update.executable = "bin/game";
  // A signed build b2 of the same game, so update and repair are refused only for the running
  // game.
  update.files.push_back(core::FileEntry{"bin/game", 4, std::string(64, 'b')});
  ASSERT_TRUE(test::set_manifest_signature(update).has_value());
  const json already_running = {{"kind", "already_running"}};
  // verify=false is an update and verify=true a repair. Both must be refused.
  for (const bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "repair" : "update");
    EXPECT_EQ(other.call("install_game", {{"manifest", test::manifest_json(update)}, {"verify", verify}})["error"],
              already_running);
  }
  EXPECT_EQ(other.call("uninstall_game", {{"slug", "star-miner"}})["error"], already_running);
  EXPECT_EQ(core::load_install_state(game_dir("star-miner")), record);
  EXPECT_EQ(test::read_file(game_dir("star-miner") / "data" / "level.dat"), "level");
  // The refused calls also left no tmp folder in the state directory.
  EXPECT_FALSE(fs::exists(core::state_dir(game_dir("star-miner")) / "tmp"));

  open_gate("star-miner");
  ASSERT_TRUE(test::wait_for([&] { return running.events("game-state").size() == 2; }));
  // Once the game has exited, the other process may uninstall it.
  EXPECT_EQ(other.call("uninstall_game", {{"slug", "star-miner"}})["ok"], 2);
  EXPECT_FALSE(fs::exists(game_dir("star-miner")));
  EXPECT_EQ(running.finish(), 0);
  EXPECT_EQ(other.finish(), 0);
}

// An update and a launch of the same game sent together, in either order:
// one of them goes ahead, never both. The update's download is held, so
// that one that goes ahead is still under way when the launch is answered.
TEST_F(HostctlLaunch, AnUpdateAndALaunchSentTogetherNeverBothGoAhead) {
  test::HttpServer server;
  const auto update = test::served_release(server, "star", {{"data/new.pak", test::sample_bytes(5000, 9)}});
  constexpr int kRounds = 4;
  // The single new file's download stalls before its first byte, once per round (kRounds times),
  // so an update that wins stays busy until cancelled.
  server.add_fault(test::content_path(update.files[0].sha256),
                   test::HttpFault{.pause_after = 0, .pause = std::chrono::minutes(10)}, kRounds);
  const json install_args = {{"manifest", test::manifest_json(update)}, {"verify", false}};

  auto host = start();
  std::size_t launches = 0;
  std::size_t updates = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The gate is removed and the game reinstalled, so each round starts from the same installed
    // game with a waiting gate.
    fs::remove(gate("star"));
    install("star");
    const auto downloads = server.requests().size();
    // Ids are spaced by three per round: round 0 uses 100, 101 and 102 (the cancel), and round 1
    // uses 103, 104 and 105.
    const int install_id = 100 + 3 * round;
    const int launch_id = install_id + 1;
    // Even rounds send the install first and odd rounds the launch first.
    if (round % 2 == 0) {
      host.send(install_id, "install_game", install_args);
      host.send(launch_id, "launch_game", launch_args("star"));
    } else {
      host.send(launch_id, "launch_game", launch_args("star"));
      host.send(install_id, "install_game", install_args);
    }
    const json launch = host.answer(launch_id);
    // An update that goes ahead waits at its download: the cancel ends it
    // there and it answers so, after the launch has been answered.
    ASSERT_TRUE(test::wait_for([&] {
      for (const auto& line : host.lines()) {
        if (line.value("id", json()) == install_id) return true;
      }
      return server.requests().size() > downloads;
    }));
    host.send(install_id + 2, "cancel_install", {{"slug", "star"}});
    const json install = host.answer(install_id);
    const bool launched = launch.contains("ok");
    // An update that went ahead ends as cancelled, so that answer marks it as the one that ran.
    const bool updated = install.value("error", json()) == json({{"kind", "cancelled"}});
    EXPECT_NE(launched, updated) << launch << " " << install;
    if (launched) {
      ++launches;
      EXPECT_EQ(install["error"], json({{"kind", "already_running"}}));
      open_gate("star");
      // Game-state events accumulate across rounds, two per launched round.
      ASSERT_TRUE(test::wait_for([&] { return host.events("game-state").size() == 2 * launches; }));
    } else {
      ++updates;
      EXPECT_EQ(launch["error"], json({{"kind", "other"}, {"message", "Установка уже идёт"}}));
      // The winning update requested its one file exactly once.
      EXPECT_EQ(server.requests().size(), downloads + 1) << "the update downloads";
    }
  }
  // Every round had exactly one winner.
  EXPECT_EQ(launches + updates, static_cast<std::size_t>(kRounds));
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace quarvel::launcher
