// quarvel-hostctl end to end: the real host process, real folders, a real
// loopback content server and the session's Secret Service.
#include "core/manifest.h"
#include "tests/support/content.h"
#include "tests/support/hostctl.h"
#include "tests/support/http-server.h"
#include "tests/support/loopback-client.h"
#include "tests/support/manifest-signer.h"
#include "tests/support/open-gate.h"
#include "tests/support/served-release.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>

namespace quarvel::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The host process with its settings and data under `home`.
test::HostCtl start(const fs::path& home) {
  return test::HostCtl(QUARVEL_HOSTCTL,
                       {{"XDG_CONFIG_HOME", (home / "config").string()}, {"XDG_DATA_HOME", (home / "data").string()}});
}

// "install-progress" payloads of `slug`, in order.
std::vector<json> progress(const test::HostCtl& host, std::string_view slug) {
  std::vector<json> out;
  for (const auto& payload : host.events("install-progress")) {
    if (payload["slug"] == slug) out.push_back(payload);
  }
  return out;
}

class HostctlInstall : public ::testing::Test {
 protected:
  // A signed release of `files` (path -> content) that the server serves.
  core::Manifest release(const std::string& game, const std::map<std::string, std::string>& files) {
    return test::served_release(server_, game, files);
  }

  static json install_args(const core::Manifest& m, bool verify = false) {
    return {{"manifest", test::manifest_json(m)}, {"publicKey", "ignored"}, {"verify", verify}};
  }

  fs::path game_dir(const std::string& slug) const {
    return home_.path() / "data" / "com.quarvel.launcher" / "games" / slug;
  }

  test::TempDir home_;
  test::HttpServer server_;
};

TEST_F(HostctlInstall, InstallsWithOrderedEventsAndAReport) {
  const auto m =
      release("demo", {{"bin/run", test::sample_bytes(300000, 1)}, {"data/a.pak", test::sample_bytes(5000, 2)}});
  // The first file's answer comes 600 ms late at the soonest, and only once
  // the test has the host's other answer.
  server_.add_fault(test::content_path(m.files[0].sha256),
                    test::HttpFault{.delay_headers = std::chrono::milliseconds(600), .after_request_for = "/answered"});
  auto host = start(home_.path());
  host.send(1, "install_game", install_args(m));
  host.send(2, "running_games");
  EXPECT_EQ(host.answer(2)["ok"], json::array());
  test::ask_loopback(server_.port(), "GET /answered HTTP/1.1\r\n\r\n", true);
  EXPECT_LT(host.position(2), host.position(1));  // answered while the install ran

  EXPECT_EQ(host.answer(1).dump(),
            R"({"id":1,"ok":{"downloaded_bytes":305000,"downloaded_files":2,"removed_files":0,"repaired":[]}})");
  const auto events = progress(host, "demo");
  ASSERT_FALSE(events.empty());
  std::vector<std::string> phases;
  for (const auto& e : events) {
    if (phases.empty() || phases.back() != e["progress"]["phase"]) phases.push_back(e["progress"]["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"checking", "downloading", "finalizing", "done"}));
  // Each count in its own place: the first report of the install and of the
  // downloads, and the last one.
  const auto first_of = [&](std::string_view phase) {
    for (const auto& e : events) {
      if (e["progress"]["phase"] == phase) return e["progress"];
    }
    return json();
  };
  EXPECT_EQ(first_of("checking"), json::parse(R"({"phase":"checking","checked_files":0,"total_files":2,)"
                                              R"("downloaded_bytes":0,"download_total_bytes":0,"bytes_per_sec":0})"));
  EXPECT_EQ(first_of("downloading"),
            json::parse(R"({"phase":"downloading","checked_files":2,"total_files":2,)"
                        R"("downloaded_bytes":0,"download_total_bytes":305000,"bytes_per_sec":0})"));
  auto done = events.back()["progress"];
  const auto speed = done["bytes_per_sec"].get<std::uint64_t>();
  EXPECT_GT(speed, 0u);
  EXPECT_LE(speed, 305000u * 1000 / 600) << "the first answer took 600 ms at least";
  done.erase("bytes_per_sec");
  EXPECT_EQ(done, json::parse(R"({"phase":"done","checked_files":2,"total_files":2,)"
                              R"("downloaded_bytes":305000,"download_total_bytes":305000})"));
  EXPECT_TRUE(test::read_file(game_dir("demo") / "data/a.pak") == test::sample_bytes(5000, 2));

  // Members in their fixed order, as the front end receives them.
  for (const auto& line : host.raw_lines()) {
    if (!line.starts_with(R"({"event":"install-progress")")) continue;
    EXPECT_TRUE(line.starts_with(R"({"event":"install-progress","payload":{"slug":"demo","progress":{"phase":")"))
        << line;
    EXPECT_NE(line.find(R"(","checked_files":)"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(
        R"(,"bytes_per_sec":)" +
        std::to_string(json::parse(line)["payload"]["progress"]["bytes_per_sec"].get<std::uint64_t>()) + "}}}"))
        << line;
  }

  host.send(3, "install_game", install_args(m, true));
  EXPECT_EQ(host.answer(3)["ok"]["downloaded_files"], 0);
  host.send(4, "installed_games");
  const auto games = host.answer(4)["ok"];
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["slug"], "demo");
  EXPECT_EQ(games[0]["size"], 305000);
  EXPECT_EQ(games[0]["complete"], true);
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(HostctlInstall, EachFailureKind) {
  auto unsigned_release = release("nosig", {{"a", "x"}});
  unsigned_release.signature.reset();
  auto tampered = release("tampered", {{"a", "x"}});
  tampered.version = "9";
  const auto expired = release("expired", {{"a", "expired content"}});
  server_.add_fault(test::content_path(expired.files[0].sha256), test::HttpFault{.status = 410});
  auto huge = release("huge", {{"a", "x"}});
  huge.files[0].size = 1ULL << 60;
  huge.total_size = 1ULL << 60;
  ASSERT_TRUE(test::set_manifest_signature(huge));
  auto bad_slug = release("Bad", {{"a", "x"}});
  auto escaping = release("escaping", {{"a", "x"}});
  escaping.files[0].path = "../outside";
  ASSERT_TRUE(test::set_manifest_signature(escaping));

  auto host = start(home_.path());
  host.send(1, "install_game", install_args(unsigned_release));
  host.send(2, "install_game", install_args(tampered));
  host.send(3, "install_game", install_args(expired));
  host.send(4, "install_game", install_args(huge));
  host.send(5, "install_game", install_args(bad_slug));
  host.send(6, "install_game", install_args(escaping));
  EXPECT_EQ(host.answer(1)["error"].dump(), R"({"kind":"signature","message":"manifest is not signed"})");
  EXPECT_EQ(host.answer(2)["error"]["kind"], "signature");
  EXPECT_EQ(host.answer(3)["error"].dump(), R"({"kind":"link_expired"})");
  const auto no_space = host.answer(4)["error"];
  EXPECT_EQ(no_space["kind"], "no_space");
  EXPECT_EQ(no_space["needed"], 1ULL << 60);
  EXPECT_EQ(host.answer(5)["error"].dump(), R"({"kind":"other","message":"bad slug"})");
  EXPECT_EQ(host.answer(6)["error"].dump(),
            R"({"kind":"other","message":"Некорректный путь в манифесте: ../outside"})");

  // A refused release leaves no game folder behind, not even an empty one.
  for (const auto* refused : {"nosig", "tampered", "escaping", "Bad"}) {
    EXPECT_FALSE(fs::exists(game_dir(refused))) << refused;
  }
  EXPECT_TRUE(fs::is_directory(game_dir("expired") / ".quarvel"));

  // Every registration is gone: the same game can be installed again.
  host.send(7, "install_game", install_args(unsigned_release));
  EXPECT_EQ(host.answer(7)["error"]["kind"], "signature");
}

// Disk failures are the call's answer, never a success: a game folder that
// cannot be made, a state folder that cannot be, and a record that cannot be
// written after every file was placed. As root no mode bit stops a write, so
// something of the wrong kind stands where a folder or a file must go.
TEST_F(HostctlInstall, DiskFailuresAreAnsweredAsFailures) {
  const auto blocked = release("blocked", {{"a", "x"}});
  const auto no_state = release("no-state", {{"a", "x"}});
  const auto no_record = release("no-record", {{"a", "x"}});
  fs::create_directories(game_dir("blocked").parent_path());
  std::ofstream(game_dir("blocked")) << "in the way";
  fs::create_directories(game_dir("no-state"));
  std::ofstream(game_dir("no-state") / ".quarvel") << "in the way";
  fs::create_directories(game_dir("no-record") / ".quarvel" / "state.json.tmp");

  auto host = start(home_.path());
  host.send(1, "install_game", install_args(blocked));
  const auto not_made = host.answer(1)["error"];
  EXPECT_EQ(not_made.dump(), R"j({"kind":"other","message":"Not a directory (os error 20)"})j");
  EXPECT_TRUE(fs::is_regular_file(game_dir("blocked")));
  // The registration went with the answer: the game is not refused as under way.
  host.send(2, "install_game", install_args(blocked));
  EXPECT_EQ(host.answer(2)["error"], not_made);

  host.send(3, "install_game", install_args(no_state));
  host.send(4, "install_game", install_args(no_record));
  EXPECT_EQ(host.answer(3)["error"].dump(),
            R"j({"kind":"other","message":"Ошибка диска: File exists (os error 17)"})j");
  EXPECT_EQ(host.answer(4)["error"].dump(),
            R"j({"kind":"other","message":"Ошибка диска: Is a directory (os error 21)"})j");
  EXPECT_EQ(test::read_file(game_dir("no-record") / "a"), "x") << "placed, but not recorded";
  host.send(5, "installed_games");
  EXPECT_EQ(host.answer(5)["ok"], json::array());
  EXPECT_EQ(host.finish(), 0);
}

TEST_F(HostctlInstall, ParallelInstallsCancelAndDuplicateRefusal) {
  const auto slow = release("slow", {{"big.bin", test::sample_bytes(200000, 3)}});
  const auto quick = release("quick", {{"q.bin", test::sample_bytes(1000, 4)}});
  // The big file's download stops after its first bytes until the cancel.
  server_.add_fault(test::content_path(slow.files[0].sha256),
                    test::HttpFault{.pause_after = 1000, .pause = std::chrono::minutes(10)});
  auto host = start(home_.path());
  host.send(1, "install_game", install_args(slow));
  ASSERT_TRUE(host.wait([](const std::vector<json>& lines) {
    for (const auto& l : lines) {
      if (l.value("event", "") == "install-progress" && l["payload"]["slug"] == "slow" &&
          l["payload"]["progress"]["phase"] == "downloading") {
        return true;
      }
    }
    return false;
  }));
  host.send(2, "install_game", install_args(slow));
  EXPECT_EQ(host.answer(2)["error"].dump(), R"({"kind":"other","message":"Установка уже идёт"})");
  host.send(3, "install_game", install_args(quick));
  EXPECT_EQ(host.answer(3)["ok"]["downloaded_files"], 1);
  EXPECT_FALSE(progress(host, "quick").empty());

  host.send(4, "cancel_install", {{"slug", "slow"}});
  EXPECT_EQ(host.answer(4)["ok"], nullptr);
  EXPECT_EQ(host.answer(1)["error"].dump(), R"({"kind":"cancelled"})");
  EXPECT_LT(host.position(3), host.position(1));

  host.send(5, "cancel_install", {{"slug", "slow"}});
  EXPECT_EQ(host.answer(5)["ok"], nullptr);
}

// A content network that sends the response's headers and then nothing: the
// cancel ends the install at once, not when the download's 60-second silence
// limit would (the host's answer is waited for half as long).
TEST_F(HostctlInstall, CancelEndsADownloadThatReceivesNothing) {
  const auto m = release("silent", {{"big.bin", test::sample_bytes(100000, 5)}});
  server_.add_fault(test::content_path(m.files[0].sha256),
                    test::HttpFault{.pause_after = 0, .pause = std::chrono::minutes(10)});
  auto host = start(home_.path());
  host.send(1, "install_game", install_args(m));
  ASSERT_TRUE(test::wait_for([&] { return server_.requests().size() == 1; }));

  host.send(2, "cancel_install", {{"slug", "silent"}});
  EXPECT_EQ(host.answer(1)["error"].dump(), R"({"kind":"cancelled"})");
}

// Everything below `dir`: relative path -> size (0 for a folder).
std::map<std::string, std::uintmax_t> tree(const fs::path& dir) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    files[fs::relative(entry.path(), dir).string()] = entry.is_regular_file() ? entry.file_size() : 0;
  }
  return files;
}

// An uninstall of the game while its install downloads (which the host
// allows) takes the download folder away: the install ends with the file
// error at once, not after every file's retries, and the game can be
// installed again right away (here a build with other contents, which the
// server answers at once).
TEST_F(HostctlInstall, UninstallDuringTheInstallEndsItWithTheFileError) {
  std::map<std::string, std::string> files;
  for (unsigned i = 0; i < 20; ++i) files["data/" + std::to_string(i) + ".bin"] = test::sample_bytes(20000, 100 + i);
  const auto m = release("vanish", files);
  for (const auto& file : m.files) {
    server_.add_fault(test::content_path(file.sha256),
                      test::HttpFault{.pause_after = 0, .pause = std::chrono::minutes(10)});
  }
  auto host = start(home_.path());
  host.send(1, "install_game", install_args(m));
  ASSERT_TRUE(test::wait_for([&] { return !server_.requests().empty(); }));

  host.send(2, "uninstall_game", {{"slug", "vanish"}});
  EXPECT_EQ(host.answer(2)["ok"], 0);
  EXPECT_EQ(host.answer(1)["error"].dump(),
            R"j({"kind":"other","message":"Ошибка диска: No such file or directory (os error 2)"})j");
  EXPECT_LT(server_.requests().size(), m.files.size()) << "files after the first failure were requested";

  const auto next = release("vanish", {{"data/0.bin", "next build"}});
  host.send(3, "install_game", install_args(next));
  EXPECT_EQ(host.answer(3)["ok"]["downloaded_files"], 1);
}

// An uninstall killed half-way leaves the game listed as incomplete, which
// no launch starts (not complete with its files gone), and the next
// uninstall finishes it: the rest of the files, the folders that the killed
// one had emptied without removing them, and the game folder. The kill comes
// when the first removal tries to prune "b", once b/c/2.bin is gone.
TEST_F(HostctlInstall, AnUninstallKilledHalfWayLeavesTheGameIncompleteAndTheNextOneEndsIt) {
  const auto m = release("halted", {{"a/1.bin", test::sample_bytes(1000, 1)},
                                    {"b/c/2.bin", test::sample_bytes(1000, 2)},
                                    {"d.bin", test::sample_bytes(1000, 3)}});
  const auto game = game_dir("halted");
  {
    auto host = start(home_.path());
    ASSERT_EQ(host.call("install_game", install_args(m))["ok"]["downloaded_files"], 3);
    test::OpenGate gate(game / "b");
    if (!gate.armed()) GTEST_SKIP() << gate.failure();
    host.send(9, "uninstall_game", {{"slug", "halted"}});
    ASSERT_EQ(gate.wait_held(), host.pid());
    ::kill(host.pid(), SIGKILL);
    gate.release();
    EXPECT_EQ(host.finish(), -1);
  }
  EXPECT_EQ(tree(game).count("b/c/2.bin"), 0u);
  ASSERT_TRUE(fs::exists(game / "b/c")) << "the kill came before the folders were pruned";
  ASSERT_TRUE(fs::exists(game / "d.bin"));

  auto host = start(home_.path());
  const auto games = host.call("installed_games")["ok"];
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0]["complete"], false);
  EXPECT_EQ(
      host.call(
          "launch_game",
          {{"args", {{"slug", "halted"}, {"title", "t"}, {"ticket", "t"}, {"api_url", "https://api.test"}}}})["error"],
      json({{"files", json::array()}, {"kind", "files_changed"}}));

  EXPECT_EQ(host.call("uninstall_game", {{"slug", "halted"}})["ok"], 1);
  EXPECT_FALSE(fs::exists(game)) << (fs::exists(game) ? json(tree(game)).dump() : "");
}

// The window and quarvel-hostctl, or two of the tool, never work on one
// game folder at once: the second is refused without touching the folder
// until the first is done with it.
TEST_F(HostctlInstall, OneProcessPerGameFolder) {
  const auto m =
      release("shared", {{"a.pak", test::sample_bytes(3000, 7)}, {"bin/run", test::sample_bytes(100000, 6)}});
  server_.add_fault(test::content_path(m.files[1].sha256),  // bin/run
                    test::HttpFault{.pause_after = 0, .pause = std::chrono::minutes(10)});
  auto first = start(home_.path());
  auto second = start(home_.path());
  first.send(1, "install_game", install_args(m));
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(game_dir("shared") / "a.pak"); }));
  ASSERT_TRUE(test::wait_for([&] { return server_.requests().size() == m.files.size(); }));
  const auto before = tree(game_dir("shared"));

  for (const auto* command : {"install_game", "uninstall_game"}) {
    SCOPED_TRACE(command);
    const json args = command == std::string_view("install_game") ? install_args(m, true) : json{{"slug", "shared"}};
    EXPECT_EQ(second.call(command, args)["error"].dump(), R"({"kind":"other","message":"Установка уже идёт"})");
  }
  EXPECT_EQ(tree(game_dir("shared")), before);
  EXPECT_EQ(server_.requests().size(), m.files.size());

  first.send(2, "cancel_install", {{"slug", "shared"}});
  EXPECT_EQ(first.answer(1)["error"].dump(), R"({"kind":"cancelled"})");
  EXPECT_EQ(second.call("install_game", install_args(m))["ok"]["downloaded_files"], 1);
  first.send(3, "uninstall_game", {{"slug", "shared"}});
  EXPECT_EQ(first.answer(3)["ok"], 2);
  EXPECT_FALSE(fs::exists(game_dir("shared")));
}

TEST(Hostctl, LibraryCommandsAndRefusalsOverLines) {
  test::TempDir home;
  auto host = start(home.path());
  host.send(json{{"id", "a"}, {"cmd", "Install_game"}, {"args", json::object()}});
  host.send(2, "open_game_dir", {{"slug", "missing-game"}});
  host.send(3, "uninstall_game", {{"slug", "missing-game"}});
  host.send(4, "device_id");
  host.send(5, "get_settings");
  host.send(6, "save_settings", {{"settings", {{"concurrency", 2}}}});
  EXPECT_EQ(host.finish(), 0);
  const auto lines = host.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].dump(), R"({"error":"Command Install_game not found","id":"a"})");
  EXPECT_EQ(lines[1]["error"].dump(), R"j({"kind":"other","message":"No such file or directory (os error 2)"})j");
  EXPECT_FALSE(fs::exists(home.path() / "data" / "com.quarvel.launcher" / "games" / "missing-game"));
  EXPECT_EQ(lines[2]["ok"], 0);
  EXPECT_EQ(lines[3]["ok"].get<std::string>().size(), 36u);
  EXPECT_EQ(lines[4]["ok"]["concurrency"], 6);
  EXPECT_EQ(lines[5]["ok"], nullptr);
  EXPECT_NE(
      test::read_file(home.path() / "config" / "com.quarvel.launcher" / "settings.json").find("\"concurrency\": 2,"),
      std::string::npos);
}

// Nesting of 100,000 levels once overflowed the host's stack while it copied
// the parsed arguments.
TEST(Hostctl, NestingTooDeepIsRefusedAndTheHostGoesOn) {
  test::TempDir home;
  auto host = start(home.path());
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  host.send_line(R"({"id":1,"cmd":"save_settings","args":{"settings":{"branches":)" + deep + "}}}");
  host.send_line(R"({"id":)" + deep + R"(,"cmd":"app_info"})");
  host.send_line(std::string(R"({"id":3,"cmd":"app_info"})") + '\0' + "garbage");
  host.send(4, "get_settings");
  EXPECT_EQ(host.finish(), 0);
  const auto lines = host.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].dump(),
            R"({"error":"invalid args `settings` for command `save_settings`: recursion limit exceeded","id":1})");
  for (const auto& refused : {lines[1], lines[2]}) {
    EXPECT_EQ(refused["id"], nullptr);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("request line is not")) << refused.dump();
  }
  EXPECT_EQ(lines[3]["id"], 4);
  EXPECT_EQ(lines[3]["ok"]["concurrency"], 6);
}

}  // namespace
}  // namespace quarvel::launcher
