/*
 * Tests how command-line arguments and link payloads become deep links, and which arguments ask
 * for a hidden start. `deep_links` filters arguments by scheme, and `LinksPlugin` takes at most
 * one link from the arguments and reports it to its listeners. `on_new_links` forwards a batch of
 * links only when the whole batch is valid. Scheme registration is checked against a program path
 * that could break the desktop entry it writes.
 */
#include "launcher/platform/links.h"

#include "launcher/commands/setup.h"
#include "launcher/platform/url-scheme-registration.h"
#include "tests/support/scoped-env.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>

namespace quarvel::platform {
namespace {

TEST(DeepLinks, ForwardsOnlyTextsThatStartWithTheSchemeInLowerCase) {
  const std::vector<std::string> args = {
      "/opt/quarvel",   "quarvel://", "quarvel://auth?code=1", "quarvel:/auth", "QUARVEL://auth",
      "Quarvel://auth", "quarvel:",   "xquarvel://a",          "--minimized",   "quarvel://путь",
  };
  EXPECT_EQ(deep_links(args, "quarvel"),
            (std::vector<std::string>{"quarvel://", "quarvel://auth?code=1", "quarvel://путь"}));
  EXPECT_TRUE(deep_links({}, "quarvel").empty());
}

TEST(LinksPlugin, TakesOnlyALoneLinkOfItsSchemes) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  // Unlike `deep_links`, the plugin lower-cases the scheme, and it takes a link only when it is
  // the single argument after the program path. An extra flag, or a link in the program-path slot,
  // yields no link and no event.
  const Case cases[] = {
      {{"/opt/quarvel", "quarvel://auth?code=1"}, "quarvel://auth?code=1"},
      {{"/opt/quarvel", "QUARVEL://auth?code=1"}, "quarvel://auth?code=1"},
      {{"/opt/quarvel", "quarvel://auth", "--minimized"}, std::nullopt},
      {{"/opt/quarvel", "https://example.com/"}, std::nullopt},
      {{"/opt/quarvel", "--minimized"}, std::nullopt},
      {{"quarvel://auth"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    LinksPlugin plugin({"quarvel"});
    std::vector<nlohmann::json> events;
    plugin.listen([&](const nlohmann::json& urls) { events.push_back(urls); });
    plugin.examine(c.args);
    EXPECT_EQ(plugin.current(), c.link);
    if (c.link) {
      // A taken link reaches listeners as a one-element JSON array.
      EXPECT_EQ(events, (std::vector<nlohmann::json>{nlohmann::json::array({*c.link})}));
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST(LinksPlugin, ListenerForwardsNormalisedUrlsAndIgnoresBadPayloads) {
  std::vector<std::vector<std::string>> forwarded;
  const auto forward = [&](std::vector<std::string> texts) { forwarded.push_back(std::move(texts)); };
  // Payloads 615 to 617 forward nothing: a non-array, or an array with any non-link element, drops
  // the whole batch, not just the bad element.
  on_new_links(nlohmann::json::array({"QUARVEL://auth?code=1", "quarvel://x"}), forward);
  on_new_links(nlohmann::json("quarvel://x"), forward);
  on_new_links(nlohmann::json::array({"quarvel://x", "not a url"}), forward);
  on_new_links(nlohmann::json::array({"quarvel://x", 5}), forward);
  EXPECT_EQ(forwarded, (std::vector<std::vector<std::string>>{{"quarvel://auth?code=1", "quarvel://x"}}));
}

TEST(HiddenStart, SettingOrExactArgument) {
  struct Case {
    bool start_minimized;
    std::vector<std::string> args;
    bool hidden;
  };
  // The setting alone hides the start, and the argument must equal "--minimized" exactly, even
  // when it stands first.
  const Case cases[] = {
      {false, {"/opt/quarvel"}, false},
      {true, {"/opt/quarvel"}, true},
      {false, {"/opt/quarvel", "--minimized"}, true},
      {false, {"--minimized"}, true},
      {false, {"/opt/quarvel", "--Minimized"}, false},
      {false, {"/opt/quarvel", "--minimized=1"}, false},
      {false, {"/opt/quarvel", " --minimized"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    launcher::Settings settings;
    settings.start_minimized = c.start_minimized;
    EXPECT_EQ(launcher::wants_hidden_start(settings, c.args), c.hidden);
  }
}

TEST(UrlSchemeRegistration, ProgramPathWithALineFeedRegistersNothing) {
  test::TempDir data;
  const test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  // A line feed in the program path would begin a new line in the desktop entry, so registration
  // must fail and write nothing under the data folder.
  const auto registered =
      register_url_scheme({"quarvel", "com.quarvel.test", "Quarvel", "/opt/q\nExec=/usr/bin/touch /tmp/owned"});
  EXPECT_FALSE(registered);
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
  // A plain path writes the entry, named from the app id and the scheme.
  const auto valid = register_url_scheme({"quarvel", "com.quarvel.test", "Quarvel", "/bin/sh"});
  EXPECT_TRUE(valid) << valid.error();
  EXPECT_TRUE(std::filesystem::exists(data.path() / "applications" / "com.quarvel.test-quarvel.desktop"));
}

}  // namespace
}  // namespace quarvel::platform
