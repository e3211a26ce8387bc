/*
 * Tests reading, writing, loading and saving the launcher's settings. parse_settings_text takes
 * either a JSON object or a positional array, refuses anything badly typed or malformed, and fills
 * every field it does not name from default_settings(). settings_file_text writes one fixed pretty
 * form that reads back as the same Settings. load_settings and save_settings_file work through the
 * folders in an AppDirs. A missing, broken or special file loads as the defaults, a save replaces
 * the file whole, and refused values fall back to their defaults one field at a time.
 */
#include "launcher/state/settings.h"
#include "launcher/base/json-number.h"
#include "quarvel/build-config.h"
#include "tests/support/fifo-unblocker.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <functional>
#include <string>

namespace quarvel::launcher {
namespace {

// Builds depth opening brackets followed by as many closing ones, e.g. nested(2) is "[[]]";
// wrapped in {"x": ...} the outer object adds one level, so 126 arrays make 127 levels in all and
// are read, while 127 arrays make 128 and are refused.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each case is a file's text and whether it reads; for one that reads, the expected value is the
// defaults with the case's expect applied.
TEST(SettingsReader, AcceptsOnlyWellTypedFilesAndFillsDefaults) {
  struct Case {
    std::string text;
    bool ok;
    // A case that should read as the plain defaults needs no lambda, since this one changes
    // nothing.
    std::function<void(Settings&)> expect = [](Settings&) {};
  };
  // concurrency must be an integer literal that fits in an unsigned 64-bit value: 3.0, 1e2, -1 and
  // 2^64 are refused while UINT64_MAX reads; a duplicated known key is refused even with an equal
  // value, while a duplicated unknown key is not.
  const Case cases[] = {
      {"{}", true},
      {" \n\t{ \"concurrency\": 3 } \r\n", true, [](Settings& s) { s.concurrency = 3; }},
      {R"({"concurrency": 18446744073709551615})", true, [](Settings& s) { s.concurrency = UINT64_MAX; }},
      {R"({"con\u0063urrency": 4})", true, [](Settings& s) { s.concurrency = 4; }},
      {R"({"concurrency": 3.0})", false},
      {R"({"concurrency": -1})", false},
      {R"({"concurrency": "3"})", false},
      {R"({"concurrency": 1e2})", false},
      {R"({"concurrency": 18446744073709551616})", false},
      {R"({"max_mbps": 5})", true, [](Settings& s) { s.max_mbps = 5.0; }},
      {R"({"max_mbps": -2.5, "library_dir": " "})", true,
       [](Settings& s) {
         // The reader judges types only, so a negative rate and a blank folder name both read as
         // they are.
         s.max_mbps = -2.5;
         s.library_dir = " ";
       }},
      {R"({"max_mbps": "5"})", false},
      {R"({"library_dir": null, "max_mbps": null})", true},
      {R"({"Concurrency": "x", "future_option": {"a": [1, {"b": null}]}})", true},
      {R"({"future": 1, "future": 2})", true},
      {R"({"concurrency": 1, "concurrency": 2})", false},
      {R"({"api_url": "a", "api_url": "a"})", false},
      {R"({"branches": {"g": "beta", "g": "main", "h": "x"}})", true,
       [](Settings& s) {
         // A key repeated inside branches keeps its last value, so g ends as main, unlike a
         // repeated top-level field.
         s.branches = {{"g", "main"}, {"h", "x"}};
       }},
      {R"({"branches": {"g": 1}})", false},
      {R"({"branches": []})", false},
      {R"({"close_to_tray": 0})", false},
      {R"({"starfield": false, "notifications": false, "discord_rpc": false, "start_minimized": true})", true,
       [](Settings& s) {
         s.starfield = s.notifications = s.discord_rpc = false;
         s.start_minimized = true;
       }},
      {R"(["https://x", "D:/games", 2])", true,
       [](Settings& s) {
         // The array form is positional in the writer's key order; three elements set the first
         // three fields and leave the rest at their defaults, ten are accepted and an eleventh is
         // refused.
         s.api_url = "https://x";
         s.library_dir = "D:/games";
         s.concurrency = 2;
       }},
      {R"(["a", null, 6, null, true, false, true, true, true, {}])", true, [](Settings& s) { s.api_url = "a"; }},
      {R"(["a", null, 6, null, true, false, true, true, true, {}, 1])", false},
      {R"([1])", false},
      {"{\"x\": " + nested(126) + "}", true},
      {"{\"x\": " + nested(127) + "}", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {std::string("{}\0 x", 4), false},
      {std::string("{}\0", 3), false},
      {"{}{}", false},
      {"null", false},
      {"5", false},
      {"", false},
      {"{\"api_url\": \"\xff\"}", false},
      {R"({"api_url": "\ud800"})", false},
      {"{\"a\": 1,}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_settings_text(c.text);
    // ASSERT stops the loop at the first case whose acceptance is wrong, before value() could be
    // called on a failed read.
    ASSERT_EQ(read.has_value(), c.ok);
    if (!c.ok) continue;
    Settings expected = default_settings();
    c.expect(expected);
    EXPECT_EQ(read.value(), expected);
  }
}

// The error text names the whole record's type when the value is not an object, and the field's
// expected type when one field is wrong.
TEST(SettingsReader, NamesTheRecordWhenTheWholeValueHasTheWrongType) {
  const auto read = settings_from_json(nlohmann::json(5));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "invalid type: integer `5`, expected struct Settings");
  EXPECT_EQ(settings_from_json(nlohmann::json::parse(R"({"max_mbps":"5"})")).error(),
            R"(invalid type: string "5", expected f64)");
}

// Keys come in a fixed order with two-space indents, an unset optional is written as null and an
// empty map as {}.
TEST(SettingsWriter, WritesTheExactPrettyForm) {
  EXPECT_EQ(settings_file_text(default_settings()),
            "{\n"
            "  \"api_url\": \"" +
                std::string(build::kDefaultApiUrl) +
                "\",\n"
                "  \"library_dir\": null,\n"
                "  \"concurrency\": 6,\n"
                "  \"max_mbps\": null,\n"
                "  \"close_to_tray\": true,\n"
                "  \"start_minimized\": false,\n"
                "  \"starfield\": true,\n"
                "  \"discord_rpc\": true,\n"
                "  \"notifications\": true,\n"
                "  \"branches\": {}\n"
                "}");

  Settings s = default_settings();
  s.api_url = "q\"\\\n\x01/Ж";
  s.library_dir = "";
  s.concurrency = 0;
  // The whole number 5 is written as 5.0 because max_mbps is a double.
  s.max_mbps = 5;
  s.close_to_tray = false;
  s.branches = {{"a-1", "beta"}, {"b", "main"}};
  EXPECT_EQ(settings_file_text(s),
            "{\n"
            "  \"api_url\": \"q\\\"\\\\\\n\\u0001/Ж\",\n"
            "  \"library_dir\": \"\",\n"
            "  \"concurrency\": 0,\n"
            "  \"max_mbps\": 5.0,\n"
            "  \"close_to_tray\": false,\n"
            "  \"start_minimized\": false,\n"
            "  \"starfield\": true,\n"
            "  \"discord_rpc\": true,\n"
            "  \"notifications\": true,\n"
            "  \"branches\": {\n"
            "    \"a-1\": \"beta\",\n"
            "    \"b\": \"main\"\n"
            "  }\n"
            "}");
  // What the writer produces must read back to the same Settings.
  EXPECT_EQ(parse_settings_text(settings_file_text(s)).value(), s);
}

TEST(SettingsWriter, NumbersAreShortestRoundTripWithAPoint) {
  const std::pair<double, std::string_view> cases[] = {
      {5.0, "5.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {DBL_MAX, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {1.0 / 3.0, "0.3333333333333333"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(shortest_json_double(value), text);
    // == treats -0.0 and 0.0 as equal, so this line does not check the sign; the line above does.
    EXPECT_EQ(nlohmann::json::parse(shortest_json_double(value)).get<double>(), value);
  }
}

// Points the configuration and data homes into a temporary folder; the settings file sits at
// config/<app identifier>/settings.json below it.
class SettingsFile : public ::testing::Test {
 protected:
  test::TempDir home;
  AppDirs dirs{home.path() / "config", home.path() / "data"};
  std::filesystem::path file = home.path() / "config" / build::kAppIdentifier / "settings.json";
};

// Loading a missing file yields the defaults without creating it; a file of the wrong type and a
// folder at the file's path also yield the defaults.
TEST_F(SettingsFile, MissingOrBrokenFilesGiveTheDefaults) {
  EXPECT_EQ(settings_path(dirs), file);
  EXPECT_EQ(load_settings(dirs), default_settings());
  EXPECT_FALSE(std::filesystem::exists(file));
  home.write("config/" + std::string(build::kAppIdentifier) + "/settings.json", "{\"concurrency\": 3.0}");
  EXPECT_EQ(load_settings(dirs), default_settings());
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // a folder where the file belongs
  EXPECT_EQ(load_settings(dirs), default_settings());
}

// A FIFO neither blocks the start nor counts as a settings file; saving
// replaces it, never writes into it.
TEST_F(SettingsFile, SpecialFilesAreNoSettingsAndSavingReplacesThem) {
  // Both the settings path and its ".tmp" neighbour are FIFOs, so a load or save that opened
  // either and waited would show up in the unblocker's released count.
  std::filesystem::create_directories(file.parent_path());
  const auto temp = std::filesystem::path(file.string() + ".tmp");
  ASSERT_TRUE(test::make_fifo(file));
  ASSERT_TRUE(test::make_fifo(temp));
  test::FifoUnblocker unblocker({file, temp});
  EXPECT_EQ(load_settings(dirs), default_settings());

  Settings saved = default_settings();
  saved.concurrency = 7;
  ASSERT_TRUE(save_settings_file(saved, dirs));
  EXPECT_EQ(load_settings(dirs), saved);
  EXPECT_EQ(unblocker.released(), 0) << "something waited on a FIFO";
}

// The save writes only known fields, so future_option is gone, and no temporary file is left
// behind.
TEST_F(SettingsFile, SaveReplacesTheFileWholeAndDropsUnknownKeys) {
  home.write("config/" + std::string(build::kAppIdentifier) + "/settings.json",
             R"({"concurrency": 3, "future_option": true})");
  Settings loaded = load_settings(dirs);
  EXPECT_EQ(loaded.concurrency, 3u);
  loaded.max_mbps = 2.5;
  ASSERT_TRUE(save_settings_file(loaded, dirs));
  EXPECT_EQ(test::read_file(file), settings_file_text(loaded));
  EXPECT_EQ(load_settings(dirs), loaded);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST_F(SettingsFile, SaveFailureIsTheSystemErrorAndLeavesTheOldFile) {
  // A plain file where the configuration folder belongs makes creating the folder fail with
  // ENOTDIR, reported as the system message with its number.
  home.write("config", "a file where the configuration home should be");
  const auto saved = save_settings_file(default_settings(), dirs);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Not a directory (os error 20)");

  std::filesystem::remove(home.path() / "config");
  Settings first = default_settings();
  first.concurrency = 9;
  ASSERT_TRUE(save_settings_file(first, dirs));
  std::filesystem::create_directories(file.string() + ".tmp/blocker");  // the temporary name is taken
  // With the temporary name taken by a folder, the save fails and the file holding concurrency 9
  // stays as it was.
  EXPECT_FALSE(save_settings_file(default_settings(), dirs));
  EXPECT_EQ(load_settings(dirs), first);
}

// Both an unset and an empty library_dir mean data home/<app identifier>/games; any other string
// is used as given, even " " or a relative path, and the folder is never created.
TEST_F(SettingsFile, LibraryFolderDefaultsToTheDataHome) {
  Settings s = default_settings();
  const auto games = home.path() / "data" / build::kAppIdentifier / "games";
  EXPECT_EQ(effective_library_dir(s, dirs), games);
  s.library_dir = "";
  EXPECT_EQ(effective_library_dir(s, dirs), games);
  s.library_dir = " ";
  EXPECT_EQ(effective_library_dir(s, dirs), std::filesystem::path(" "));
  s.library_dir = "relative/lib";
  EXPECT_EQ(effective_library_dir(s, dirs), std::filesystem::path("relative/lib"));
  EXPECT_FALSE(std::filesystem::exists(games));
}

// A file written by hand or by an older program: each value that saving
// would refuse takes its default, the file's other values stay in force, and
// what was loaded can be saved again as it is.
TEST_F(SettingsFile, RefusedValuesTakeTheirDefaultsFieldByField) {
  // Links to / and to a real games folder let the cases spell the root in ways that only resolving
  // links reveals.
  const auto to_root = home.path() / "to-root";
  std::filesystem::create_directory_symlink("/", to_root);
  const auto to_games = home.path() / "to-games";
  std::filesystem::create_directories(home.path() / "games");
  std::filesystem::create_directory_symlink(home.path() / "games", to_games);
  const std::string kDefaultApi = build::kDefaultApiUrl;

  struct Case {
    nlohmann::json library_dir;
    std::string api_url;
    std::optional<std::string> loaded_library_dir;
    std::string loaded_api_url;
  };
  // A refused library_dir is a relative path, a spelling of the root (through "//", "/..", a link
  // or ".." climbing past it) or one with an embedded NUL; a refused api_url is one without an
  // http or https scheme. Each falls back on its own while concurrency and branches are kept.
  const Case cases[] = {
      {"relative/lib", "https://api.example.com", std::nullopt, "https://api.example.com"},
      {"./games", "https://api.example.com", std::nullopt, "https://api.example.com"},
      {"/", "https://api.example.com", std::nullopt, "https://api.example.com"},
      {"//", "https://api.example.com", std::nullopt, "https://api.example.com"},
      {"/..", "https://api.example.com", std::nullopt, "https://api.example.com"},
      {to_root.string(), "https://api.example.com", std::nullopt, "https://api.example.com"},
      {to_root.string() + "/.", "https://api.example.com", std::nullopt, "https://api.example.com"},
      {(to_games / "..").string() + "/../../../../../../../../..", "https://api.example.com", std::nullopt,
       "https://api.example.com"},
      {std::string("/srv/ga\0mes", 11), "https://api.example.com", std::nullopt, "https://api.example.com"},
      {"/srv/games", "javascript:alert(1)", "/srv/games", kDefaultApi},
      {"/srv/games", "", "/srv/games", kDefaultApi},
      {"/srv/games", "file:///etc/passwd", "/srv/games", kDefaultApi},
      {"/srv/games", "data:text/html,<b>x</b>", "/srv/games", kDefaultApi},
      {"/srv/games", "api.example.com", "/srv/games", kDefaultApi},
      {"games", "javascript:alert(1)", std::nullopt, kDefaultApi},
      // Accepted as they are.
      {"/srv/games", "http://127.0.0.1:8000", "/srv/games", "http://127.0.0.1:8000"},
      {to_games.string(), "https://api.example.com", to_games.string(), "https://api.example.com"},
      {(to_root / "games").string(), "https://api.example.com", (to_root / "games").string(),
       "https://api.example.com"},
      {"", "https://api.example.com", "", "https://api.example.com"},
      {nullptr, "https://api.example.com", std::nullopt, "https://api.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library_dir.dump() + " " + c.api_url);
    const nlohmann::json file = {
        {"api_url", c.api_url}, {"library_dir", c.library_dir}, {"concurrency", 3}, {"branches", {{"a", "beta"}}}};
    home.write("config/" + std::string(build::kAppIdentifier) + "/settings.json", file.dump());
    const Settings loaded = load_settings(dirs);
    EXPECT_EQ(loaded.library_dir, c.loaded_library_dir);
    EXPECT_EQ(loaded.api_url, c.loaded_api_url);
    EXPECT_EQ(loaded.concurrency, 3u);
    EXPECT_EQ(loaded.branches, (std::map<std::string, std::string>{{"a", "beta"}}));
    // Whatever loading returns must pass the same value check that saving applies.
    EXPECT_TRUE(check_settings_values(loaded));

    // Saving refuses exactly what loading replaced.
    Settings sent = loaded;
    // sent puts back the raw values the file held, so the check should refuse it exactly when
    // loading replaced something, that is, when sent differs from loaded.
    if (c.library_dir.is_string()) sent.library_dir = c.library_dir.get<std::string>();
    sent.api_url = c.api_url;
    EXPECT_EQ(check_settings_values(sent).has_value(), sent == loaded);
  }
}

// With no folders named, both calls end the process with code 101 and a message naming the missing
// folder.
TEST(AppFolders, UnnamedFoldersAreInternalFaults) {
  const AppDirs none{};
  EXPECT_EXIT((void)settings_path(none), ::testing::ExitedWithCode(101), "config dir");
  EXPECT_EXIT((void)effective_library_dir(default_settings(), none), ::testing::ExitedWithCode(101), "data dir");
}

}  // namespace
}  // namespace quarvel::launcher
