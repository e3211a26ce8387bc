#include "core/state.h"

#include "tests/support/small-disk.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>

namespace quarvel::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint64_t>::max();
constexpr uint128 kMaxMtime = ~uint128{0};
const std::string kHash(64, 'a');

InstallState sample_state() {
  InstallState state;
  state.game = "star-hopper";
  state.branch = "beta";
  state.build_id = "b-1042";
  state.version = "1.4.2 «Весна»";
  state.executable = "bin/Star Hopper.exe";
  state.args = {"--windowed", "q\"b\\s\n\t\x01/\x7f", ""};
  state.files = {
      {"bin/Star Hopper.exe", {kMaxSize, kHash, 1700000000123456789ULL}},
      {"data/empty.pak", {0, "", 0}},
      {"data/far-future.pak", {1, "ABC", kMaxMtime}},
  };
  state.complete = true;
  return state;
}

// Loads `text` as the record of a fresh game directory.
std::optional<InstallState> load_text(std::string_view text) {
  TempDir dir;
  dir.write("game/.quarvel/state.json", text);
  return load_install_state(dir.path() / "game");
}

std::string minimal_record(std::string_view file_entry, std::string_view extra = "") {
  return R"({"game":"g","branch":"b","build_id":"1","version":"v","executable":"e",)" + std::string(extra) +
         R"("files":{"p":)" + std::string(file_entry) + "}}";
}

std::string file_entry(std::string_view size, std::string_view mtime) {
  return R"({"size":)" + std::string(size) + R"(,"sha256":"h","mtime":)" + std::string(mtime) + "}";
}

TEST(InstallStateFile, SaveThenLoadGivesTheSameRecordAndTheExactText) {
  TempDir dir;
  const fs::path game = dir.path() / "library" / "star-hopper";  // neither folder exists yet
  const InstallState state = sample_state();

  ASSERT_TRUE(save_install_state(game, state).has_value());
  const std::string text = read_file(game / ".quarvel" / "state.json");
  EXPECT_EQ(text, install_state_text(state));
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load_install_state(game), state);
}

TEST(InstallStateFile, ALargeRecordIsSavedWholeWithEscapesAcrossItsPieces) {
  TempDir dir;
  const fs::path game = dir.path() / "game";
  InstallState state = sample_state();
  for (int i = 0; i < 5000; ++i) {
    state.files["dir " + std::to_string(i % 7) + "/\"q\\" + std::to_string(i) + "\n.bin"] = {
        static_cast<std::uint64_t>(i), kHash, 1700000000000000000ULL + static_cast<unsigned>(i)};
  }
  ASSERT_TRUE(save_install_state(game, state).has_value());
  const std::string text = read_file(game / ".quarvel" / "state.json");
  EXPECT_GT(text.size(), std::size_t{512} * 1024);  // several write pieces
  EXPECT_EQ(text, install_state_text(state));
  EXPECT_EQ(load_install_state(game), state);
}

TEST(InstallStateFile, SavingReplacesTheRecordAndTruncatesALeftoverTemporaryFile) {
  TempDir dir;
  const fs::path game = dir.path() / "game";
  ASSERT_TRUE(save_install_state(game, sample_state()).has_value());
  dir.write("game/.quarvel/state.json.tmp", std::string(4096, 'x'));

  InstallState next = sample_state();
  next.complete = false;
  next.files.erase("data/empty.pak");
  ASSERT_TRUE(save_install_state(game, next).has_value());
  EXPECT_EQ(load_install_state(game), next);
  EXPECT_FALSE(fs::exists(game / ".quarvel" / "state.json.tmp"));
}

TEST(InstallStateFile, TextFormIsPrettyWithTwoSpaceIndent) {
  InstallState small;
  small.game = "g";
  small.branch = "main";
  small.build_id = "7";
  small.version = "1.0";
  small.executable = "run";
  EXPECT_EQ(install_state_text(small),
            "{\n"
            "  \"game\": \"g\",\n"
            "  \"branch\": \"main\",\n"
            "  \"build_id\": \"7\",\n"
            "  \"version\": \"1.0\",\n"
            "  \"executable\": \"run\",\n"
            "  \"args\": [],\n"
            "  \"files\": {},\n"
            "  \"complete\": false\n"
            "}");

  small.args = {"-a", "b c"};
  small.files = {{"x/y.bin", {12, "ff", 1700000000123456789ULL}}, {"z", {0, "", 0}}};
  small.complete = true;
  EXPECT_EQ(install_state_text(small),
            "{\n"
            "  \"game\": \"g\",\n"
            "  \"branch\": \"main\",\n"
            "  \"build_id\": \"7\",\n"
            "  \"version\": \"1.0\",\n"
            "  \"executable\": \"run\",\n"
            "  \"args\": [\n"
            "    \"-a\",\n"
            "    \"b c\"\n"
            "  ],\n"
            "  \"files\": {\n"
            "    \"x/y.bin\": {\n"
            "      \"size\": 12,\n"
            "      \"sha256\": \"ff\",\n"
            "      \"mtime\": 1700000000123456789\n"
            "    },\n"
            "    \"z\": {\n"
            "      \"size\": 0,\n"
            "      \"sha256\": \"\",\n"
            "      \"mtime\": 0\n"
            "    }\n"
            "  },\n"
            "  \"complete\": true\n"
            "}");
}

TEST(InstallStateFile, FilesAreWrittenInByteOrderOfTheirPaths) {
  InstallState state;
  for (const char* path : {"é", "a/b", "a", "z", "a.b", "A"}) state.files[path] = {};
  const std::string text = install_state_text(state);
  std::size_t last = 0;
  for (const char* path : {"\"A\"", "\"a\"", "\"a.b\"", "\"a/b\"", "\"z\"", "\"é\""}) {
    const std::size_t at = text.find(std::string(path) + ": {");
    ASSERT_NE(at, std::string::npos) << path;
    EXPECT_GT(at, last) << path;
    last = at;
  }
}

TEST(InstallStateFile, ReadsEveryAcceptedShape) {
  const LocalFile h1{1, "h", 1};
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> args;
    std::map<std::string, LocalFile> files;
    bool complete;
  };
  const Case cases[] = {
      {"defaults", minimal_record(file_entry("1", "1")), {}, {{"p", h1}}, false},
      {"array forms", R"(["g","b","1","v","e",["x"],{"p":[1,"h",1]},true])", {"x"}, {{"p", h1}}, true},
      {"array without complete", R"(["g","b","1","v","e",[],{}])", {}, {}, false},
      {"unknown members skipped",
       minimal_record(R"({"extra":{"n":[1,{"m":null}]},"size":1,"sha256":"h","mtime":1,"more":-1.5e3})",
                      R"("future":[{"a":[]},"s",1e99,null],"args":[],"future2":{},)"),
       {},
       {{"p", h1}},
       false},
      {"later path wins",
       minimal_record(R"({"size":9,"sha256":"old","mtime":9},"p":)" + file_entry("1", "1")),
       {},
       {{"p", h1}},
       false},
      {"whitespace and escapes",
       " \t\r\n" + minimal_record(R"({"size":1,"sha256":"\u0068","mtime":1})", R"("complete" : true,)") + "\r\n ",
       {},
       {{"p", h1}},
       true},
      {"largest numbers",
       minimal_record(file_entry("18446744073709551615", "340282366920938463463374607431768211455")),
       {},
       {{"p", {kMaxSize, "h", kMaxMtime}}},
       false},
      {"zero size and mtime", minimal_record(file_entry("0", "0")), {}, {{"p", {0, "h", 0}}}, false},
      {"mtime just above 2^64",
       minimal_record(file_entry("0", "18446744073709551616")),
       {},
       {{"p", {0, "h", uint128{1} << 64}}},
       false},
  };
  for (const auto& c : cases) {
    const auto state = load_text(c.text);
    ASSERT_TRUE(state.has_value()) << c.name;
    EXPECT_EQ(state->game, "g") << c.name;
    EXPECT_EQ(state->branch, "b") << c.name;
    EXPECT_EQ(state->build_id, "1") << c.name;
    EXPECT_EQ(state->version, "v") << c.name;
    EXPECT_EQ(state->executable, "e") << c.name;
    EXPECT_EQ(state->args, c.args) << c.name;
    EXPECT_EQ(state->files, c.files) << c.name;
    EXPECT_EQ(state->complete, c.complete) << c.name;
  }
}

TEST(InstallStateFile, ResavingDropsUnknownMembers) {
  TempDir dir;
  dir.write("game/.quarvel/state.json", minimal_record(R"({"size":1,"sha256":"h","mtime":1,"x":1})", R"("y":2,)"));
  const auto state = load_install_state(dir.path() / "game");
  ASSERT_TRUE(state.has_value());
  ASSERT_TRUE(save_install_state(dir.path() / "game", *state).has_value());
  const std::string text = read_file(dir.path() / "game/.quarvel/state.json");
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_EQ(text.find("\"y\""), std::string::npos);
}

TEST(InstallStateFile, AnyMalformedRecordLoadsAsNothing) {
  const std::string good = minimal_record(file_entry("1", "1"));
  ASSERT_TRUE(load_text(good).has_value());
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"only whitespace", " \n"},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"trailing text", good + "x"},
      {"NUL after the record", good + std::string("\0x", 2)},
      {"NUL at the end", good + std::string(1, '\0')},
      {"second value", good + " {}"},
      {"comment", "/* c */" + good},
      {"trailing comma", minimal_record(R"({"size":1,"sha256":"h","mtime":1,})")},
      {"mtime as string", minimal_record(file_entry("1", "\"1\""))},
      {"mtime negative", minimal_record(file_entry("1", "-1"))},
      {"mtime minus zero", minimal_record(file_entry("1", "-0"))},
      {"mtime fraction", minimal_record(file_entry("1", "1.5"))},
      {"mtime whole fraction", minimal_record(file_entry("1", "1700000000123456789.0"))},
      {"mtime exponent", minimal_record(file_entry("1", "1e3"))},
      {"mtime leading zero", minimal_record(file_entry("1", "01"))},
      {"mtime 2^128", minimal_record(file_entry("1", "340282366920938463463374607431768211456"))},
      {"mtime null", minimal_record(file_entry("1", "null"))},
      {"size 2^64", minimal_record(file_entry("18446744073709551616", "1"))},
      {"size 1.0", minimal_record(file_entry("1.0", "1"))},
      {"size negative", minimal_record(file_entry("-1", "1"))},
      {"size as string", minimal_record(file_entry("\"1\"", "1"))},
      {"sha256 not a string", minimal_record(R"({"size":1,"sha256":1,"mtime":1})")},
      {"duplicate top-level key", minimal_record(file_entry("1", "1"), R"("game":"again",)")},
      {"duplicate args", minimal_record(file_entry("1", "1"), R"("args":[],"args":[],)")},
      {"duplicate file key", minimal_record(R"({"size":1,"sha256":"h","mtime":1,"size":2})")},
      {"file member missing", minimal_record(R"({"size":1,"sha256":"h"})")},
      {"file array too short", minimal_record(R"([1,"h"])")},
      {"file array too long", minimal_record(R"([1,"h",1,1])")},
      {"file not a record", minimal_record("1")},
      {"game missing", R"({"branch":"b","build_id":"1","version":"v","executable":"e","files":{}})"},
      {"branch missing", R"({"game":"g","build_id":"1","version":"v","executable":"e","files":{}})"},
      {"build_id missing", R"({"game":"g","branch":"b","version":"v","executable":"e","files":{}})"},
      {"version missing", R"({"game":"g","branch":"b","build_id":"1","executable":"e","files":{}})"},
      {"executable missing", R"({"game":"g","branch":"b","build_id":"1","version":"v","files":{}})"},
      {"files missing", R"({"game":"g","branch":"b","build_id":"1","version":"v","executable":"e"})"},
      {"text null", R"({"game":null,"branch":"b","build_id":"1","version":"v","executable":"e","files":{}})"},
      {"args not strings", minimal_record(file_entry("1", "1"), R"("args":["a",1],)")},
      {"args nested", minimal_record(file_entry("1", "1"), R"("args":[["a"]],)")},
      {"args an object", minimal_record(file_entry("1", "1"), R"("args":{},)")},
      {"files an array", R"({"game":"g","branch":"b","build_id":"1","version":"v","executable":"e","files":[]})"},
      {"complete as number", minimal_record(file_entry("1", "1"), R"("complete":1,)")},
      {"complete as string", minimal_record(file_entry("1", "1"), R"("complete":"true",)")},
      {"array of six", R"(["g","b","1","v","e",[]])"},
      {"array of nine", R"(["g","b","1","v","e",[],{},true,1])"},
      {"array with wrong order", R"(["g","b","1","v","e",{},[]])"},
      {"top-level scalar", R"("g")"},
      {"invalid UTF-8", minimal_record(file_entry("1", "1"), "\"version\":\"\xC3\",")},
  };
  for (const auto& c : cases) EXPECT_FALSE(load_text(c.text).has_value()) << c.name;
}

TEST(InstallStateFile, MissingOrUnreadableRecordLoadsAsNothing) {
  TempDir dir;
  fs::create_directories(dir.path() / "no-record");
  EXPECT_FALSE(load_install_state(dir.path() / "no-record").has_value());
  EXPECT_FALSE(load_install_state(dir.path() / "absent").has_value());
  fs::create_directories(dir.path() / "folder/.quarvel/state.json");
  EXPECT_FALSE(load_install_state(dir.path() / "folder").has_value());
}

TEST(InstallStateFile, FailedWriteLeavesThePreviousRecord) {
  TempDir dir;
  const fs::path game = dir.path() / "game";
  const InstallState first = sample_state();
  ASSERT_TRUE(save_install_state(game, first).has_value());
  fs::create_directories(game / ".quarvel" / "state.json.tmp");

  InstallState second = first;
  second.version = "2.0";
  const auto saved = save_install_state(game, second);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, EISDIR);
  EXPECT_FALSE(saved.error().description.empty());
  EXPECT_EQ(load_install_state(game), first);
}

// A disk that fills while the new record is written: the short temporary
// file never takes the record's place, and the save reports the failure.
TEST(InstallStateFile, DiskFullWhileWritingLeavesThePreviousRecord) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  const fs::path game = disk.path() / "game";
  const InstallState first = sample_state();
  ASSERT_TRUE(save_install_state(game, first).has_value());

  // Several times the disk's size, so that some of it is written first.
  InstallState second = first;
  for (int i = 0; i < 10'000; ++i) {
    second.files["data/" + std::to_string(i) + std::string(100, 'x') + ".pak"] = {1, kHash, 1};
  }
  const auto saved = save_install_state(game, second);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, ENOSPC);
  EXPECT_FALSE(saved.error().description.empty());
  EXPECT_EQ(load_install_state(game), first);
}

TEST(InstallStateFile, PlainFileInPlaceOfTheStateFolderFailsSaveAndLoad) {
  TempDir dir;
  dir.write("game/.quarvel", "not a folder");
  const auto saved = save_install_state(dir.path() / "game", sample_state());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, EEXIST);
  EXPECT_FALSE(load_install_state(dir.path() / "game").has_value());

  dir.write("file-game", "");
  const auto below_file = save_install_state(dir.path() / "file-game" / "sub", sample_state());
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error().code, ENOTDIR);
}

}  // namespace
}  // namespace quarvel::core
