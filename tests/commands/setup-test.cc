/*
 * Tests startup. wants_hidden_start picks a hidden start from the command line or the
 * start_minimized setting. The Setup fixture builds an App whose config and data directories live
 * in a temporary home, with events discarded. Its presence factory points a Discord worker at that
 * home, where a fake Discord socket records frames. setup_host reads settings.json, registers the
 * resulting state in the app and decides whether to greet Discord.
 */
#include "launcher/commands/setup.h"
#include "quarvel/build-config.h"
#include "tests/support/fake-discord.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>

namespace quarvel::launcher {
namespace {

// Drops every event, so setup can run without a listener.
class NoEvents final : public EventEmitter {
 public:
  void emit(std::string_view, std::string) override {}
};

// The flag counts in any position, even alone, but only as the exact, case-sensitive "--minimized"
// with no value or padding.
TEST(HiddenStart, OnlyTheExactArgumentOrTheSetting) {
  Settings settings = default_settings();
  using Args = std::vector<std::string>;
  const std::pair<Args, bool> cases[] = {
      {{"/usr/bin/quarvel"}, false},
      {{"/usr/bin/quarvel", "--minimized"}, true},
      {{"--minimized"}, true},
      {{"quarvel", "--Minimized"}, false},
      {{"quarvel", "--minimized=1"}, false},
      {{"quarvel", " --minimized"}, false},
  };
  for (const auto& [args, hidden] : cases) EXPECT_EQ(wants_hidden_start(settings, args), hidden);
  settings.start_minimized = true;
  EXPECT_TRUE(wants_hidden_start(settings, Args{"quarvel"}));
}

class Setup : public ::testing::Test {
 protected:
  // settings.json is therefore read from config/<identifier>/settings.json under the temporary
  // home.
  App make_app() {
    App::Services services;
    services.dirs = AppDirs{home_.path() / "config", home_.path() / "data"};
    services.events = &events_;
    return App(std::move(services));
  }
  PresenceSender presence() {
    DiscordOptions options;
    options.client_id = "1";
    options.socket_dir = home_.path();
    return spawn_discord_worker(options);
  }

  test::TempDir home_;
  NoEvents events_;
};

TEST_F(Setup, LoadsSettingsRegistersStateAndGreetsDiscord) {
  test::FakeDiscord discord(home_.path(), 0);
  home_.write("config/" + std::string(build::kAppIdentifier) + "/settings.json", R"({"concurrency": 4})");
  App app = make_app();
  const std::vector<std::string> args{"quarvel", "--minimized"};
  const auto start = setup_host(
      app, [this] { return presence(); }, args);
  EXPECT_TRUE(start.start_hidden);
  // setup_host stores its state in the app, and both must hold the same pointer.
  ASSERT_EQ(app.state(), start.state);
  EXPECT_EQ(start.state->settings.lock()->concurrency, 4u);
  EXPECT_NE(start.state->http, nullptr);
  ASSERT_TRUE(discord.wait([](const auto& c) { return !c.empty() && c[0].frames.size() >= 2; }));
  EXPECT_NE(discord.frames()[1].body.find(R"("details":"В лаунчере","state":"Quarvel")"), std::string::npos);
}

TEST_F(Setup, BrokenSettingsStartWithTheDefaults) {
  home_.write("config/" + std::string(build::kAppIdentifier) + "/settings.json", R"({"discord_rpc": false,)");
  App app = make_app();
  const auto start = setup_host(
      app, [this] { return presence(); }, std::vector<std::string>{"quarvel"});
  EXPECT_FALSE(start.start_hidden);
  // A truncated file yields all defaults, not the discord_rpc value read before the break.
  EXPECT_EQ(*start.state->settings.lock(), default_settings());
}

TEST_F(Setup, DiscordOffSendsNothingAtStart) {
  test::FakeDiscord discord(home_.path(), 0);
  home_.write("config/" + std::string(build::kAppIdentifier) + "/settings.json", R"({"discord_rpc": false})");
  App app = make_app();
  const auto start = setup_host(
      app, [this] { return presence(); }, std::vector<std::string>{"quarvel"});
  (void)start.state->presence_tx.send(Presence{"marker", "", false});
  // The marker arrives as the second frame, so no startup presence was sent ahead of it.
  ASSERT_TRUE(discord.wait([](const auto& c) { return !c.empty() && c[0].frames.size() >= 2; }));
  EXPECT_NE(discord.frames()[1].body.find(R"("details":"marker")"), std::string::npos);
}

}  // namespace
}  // namespace quarvel::launcher
