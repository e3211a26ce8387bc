/*
 * Tests spawn_game_process and wait_game_exit directly, using a copy of the fake game binary
 * placed in a folder with a non-ASCII name and left without execute permission.
 * grant_owner_execute is called before every spawn. The first test checks that it adds only the
 * owner execute bit and keeps the file's modification time. The game writes a JSON report of what
 * it received, and the tests compare that report with what was passed in.
 */
#include "launcher/games/game-process.h"

#include "launcher/games/handoff-server.h"
#include "tests/support/scoped-env.h"
#include "tests/support/temp-dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

namespace fs = std::filesystem;

// A game folder holding a copy of the stand-in without execute permission,
// as a download leaves it.
struct GameFolder {
  test::TempDir temp;
  // A non-ASCII folder name, which the game receives as its working directory and its program
  // path.
  fs::path dir = temp.path() / "Игра";
  fs::path program = dir / "bin" / "game";

  GameFolder() {
    fs::create_directories(program.parent_path());
    fs::copy_file(QUARVEL_FAKE_GAME, program);
    // 0644 removes every execute bit, so the spawn works only if grant_owner_execute adds one.
    fs::permissions(program, fs::perms(0644));
  }

  // Removes any old report first, so a report left by an earlier run cannot pass; the parse does
  // not throw, and a missing or broken report gives a discarded value.
  [[nodiscard]] nlohmann::json run(std::vector<std::string> args, std::optional<std::int32_t> expected_exit) const {
    const fs::path out = temp.path() / "report.json";
    fs::remove(out);
    args.insert(args.begin(), {"--out", out.string()});
    grant_owner_execute(program);
    const auto pid = spawn_game_process({program, args, dir, {}});
    EXPECT_TRUE(pid.has_value());
    if (!pid) return {};
    EXPECT_EQ(wait_game_exit(*pid), expected_exit);
    return nlohmann::json::parse(test::read_file(out), nullptr, false);
  }
};

TEST(GameProcess, GameGetsItsArgumentsFolderEnvironmentAndNothingElse) {
  GameFolder game;
  struct stat before {};
  ASSERT_EQ(::stat(game.program.c_str(), &before), 0);

  const auto address = start_handoff_server({"https://api.test", "dev-1", "star-miner", "ticket-1"});
  ASSERT_TRUE(address.has_value());
  // The game's own variables replace those of the host; the rest is inherited.
  test::ScopedEnv env("QUARVEL_GAME", "stale");
  env.set("QUARVEL_TEST_INHERITED", "kept");
  // Opened without O_CLOEXEC, so it stays open across exec unless spawning closes it; it is closed
  // once the spawn is done.
  const int leaked = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(leaked, 0);

  const fs::path out = game.temp.path() / "report.json";
  grant_owner_execute(game.program);
  // The arguments include one with a space and an empty one, and the report must list them
  // unchanged and in order.
  const auto pid =
      spawn_game_process({game.program,
                          {"--out", out.string(), "two words", "", "--exit", "7"},
                          game.dir,
                          {{"QUARVEL_HANDOFF", *address}, {"QUARVEL_API", ""}, {"QUARVEL_GAME", "star-miner"}}});
  ::close(leaked);
  ASSERT_TRUE(pid.has_value()) << pid.error().description;
  EXPECT_EQ(wait_game_exit(*pid), 7);

  const auto report = nlohmann::json::parse(test::read_file(out));
  EXPECT_EQ(report["handoff"], *address);
  EXPECT_EQ(report["api"], "");
  EXPECT_EQ(report["game"], "star-miner");
  EXPECT_EQ(report["inherited"], "kept");
  EXPECT_EQ(report["status"], 200) << report["curl_error"];
  EXPECT_EQ(report["body"], handoff_body({"https://api.test", "dev-1", "star-miner", "ticket-1"}));
  EXPECT_EQ(report["cwd"], game.dir.string());
  EXPECT_EQ(report["program"], game.program.string());
  EXPECT_EQ(report["args"], nlohmann::json({"--out", out.string(), "two words", "", "--exit", "7"}));
  EXPECT_EQ(report["fds"], nlohmann::json::array());

  struct stat after {};
  ASSERT_EQ(::stat(game.program.c_str(), &after), 0);
  EXPECT_TRUE(after.st_mode & S_IXUSR);
  // Group and other bits (mask 077) stay as they were, and only the owner's execute bit is added.
  EXPECT_EQ(after.st_mode & 077, before.st_mode & 077);
  // The modification time is kept to the nanosecond; the launch's files_changed check would report
  // an executable whose time moved.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(GameProcess, ExitStatusOrNothingForASignal) {
  GameFolder game;
  struct Case {
    std::vector<std::string> args;
    std::optional<std::int32_t> exit;
  };
  const std::vector<Case> cases = {
      {{"--no-fetch"}, 0},
      {{"--no-fetch", "--exit", "3"}, 3},
      {{"--no-fetch", "--exit", "255"}, 255},
      {{"--no-fetch", "--signal", "15"}, std::nullopt},
      {{"--no-fetch", "--signal", "9"}, std::nullopt},
  };
  // Each run must both end with its expected status and leave a readable report.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_FALSE(game.run(c.args, c.exit).is_discarded());
  }
  // The test process is not its own child, so waiting on it gives no status.
  EXPECT_EQ(wait_game_exit(::getpid()), std::nullopt);  // not a child
}

// Each start failure carries the errno from exec: a missing file, a folder and a text file without
// an interpreter line, each marked executable.
TEST(GameProcess, StartFailuresCarryTheSystemError) {
  test::TempDir temp;
  fs::create_directories(temp.path() / "folder");
  temp.write("text", "just words\n");
  fs::permissions(temp.path() / "text", fs::perms(0755));
  struct Case {
    fs::path program;
    int code;
  };
  const std::vector<Case> cases = {
      {temp.path() / "missing", ENOENT},
      {temp.path() / "folder", EACCES},
      {temp.path() / "text", ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    grant_owner_execute(c.program);
    const auto pid = spawn_game_process({c.program, {}, temp.path(), {}});
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error().code, c.code);
    EXPECT_FALSE(pid.error().description.empty());
  }
}

}  // namespace
}  // namespace quarvel::launcher
