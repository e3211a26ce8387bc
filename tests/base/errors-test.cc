/*
 * Checks the JSON form of launcher errors and how engine install errors and I/O errors map into
 * it. Also checks two display-text helpers: utf8_lossy, which replaces ill-formed UTF-8, and
 * bounded_text, which cuts text at a count of characters and of lines and adds an ellipsis. Each
 * test is a table of inputs and expected texts, compared case by case.
 */
#include "launcher/base/errors.h"
#include "launcher/base/display-text.h"
#include "launcher/base/json-read.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>

namespace quarvel::launcher {
namespace {

using IE = core::InstallError;

TEST(LauncherErrors, JsonFormListsMembersInNameOrder) {
  struct Case {
    LauncherError error;
    std::string_view json;
  };
  const Case cases[] = {
      {{LauncherError::Cancelled{}}, R"({"kind":"cancelled"})"},
      {{LauncherError::NoSpace{18446744073709551615ULL, 9007199254740993ULL}},
       R"({"available":9007199254740993,"kind":"no_space","needed":18446744073709551615})"},
      {{LauncherError::LinkExpired{}}, R"({"kind":"link_expired"})"},
      {{LauncherError::Signature{"manifest is not signed"}},
       R"({"kind":"signature","message":"manifest is not signed"})"},
      {{LauncherError::FilesChanged{}}, R"({"files":[],"kind":"files_changed"})"},
      {{LauncherError::FilesChanged{{"b/x.pak", "a.exe"}}}, R"({"files":["b/x.pak","a.exe"],"kind":"files_changed"})"},
      {{LauncherError::AlreadyRunning{}}, R"({"kind":"already_running"})"},
      {{LauncherError::NotInstalled{}}, R"({"kind":"not_installed"})"},
      {LauncherError::other("bad slug"), R"({"kind":"other","message":"bad slug"})"},
      {LauncherError::other("q\"\\\n\x1f Ж"), R"({"kind":"other","message":"q\"\\\n\u001f Ж"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(serialize_launcher_error(c.error)), c.json);
}

TEST(LauncherErrors, EngineErrorsMapToKinds) {
  struct Case {
    IE error;
    std::string_view json;
  };
  // Signature errors become fixed English messages. BadPath, Network and Io errors fold into kind
  // other, with a prefix before the detail. An Io error carries the system text and its errno,
  // here 28 for ENOSPC.
  const Case cases[] = {
      {{IE::Cancelled{}}, R"({"kind":"cancelled"})"},
      {{IE::NoSpace{10, 3}}, R"({"available":3,"kind":"no_space","needed":10})"},
      {{IE::LinkExpired{}}, R"({"kind":"link_expired"})"},
      {{IE::Signature{core::SignatureError::NotSigned}}, R"({"kind":"signature","message":"manifest is not signed"})"},
      {{IE::Signature{core::SignatureError::Malformed}},
       R"({"kind":"signature","message":"malformed signature or key"})"},
      {{IE::BadPath{"../x"}}, R"({"kind":"other","message":"Некорректный путь в манифесте: ../x"})"},
      {{IE::Network{"timeout"}}, R"({"kind":"other","message":"Ошибка сети: timeout"})"},
      {{IE::Io{core::IoError::from_errno(ENOSPC)}},
       R"j({"kind":"other","message":"Ошибка диска: No space left on device (os error 28)"})j"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_json(serialize_launcher_error(launcher_error_from_install_error(c.error))), c.json);
  }
}

TEST(LauncherErrors, SystemAndLaunchTexts) {
  EXPECT_EQ(compact_json(serialize_launcher_error(io_error_to_launcher_error(core::IoError::from_errno(ENOENT)))),
            R"j({"kind":"other","message":"No such file or directory (os error 2)"})j");
  EXPECT_EQ(compact_json(serialize_launcher_error(bad_executable_path())),
            R"({"kind":"other","message":"bad executable path"})");
  // The 0xff byte in the path is not valid UTF-8, so the message shows a replacement character in
  // its place rather than the raw byte.
  const auto failed = launch_failed_error("/games/a\xff/run", core::IoError::from_errno(EACCES));
  EXPECT_EQ(std::get<LauncherError::Other>(failed.value).message,
            "Не удалось запустить /games/a\xEF\xBF\xBD/run: Permission denied (os error 13)");
}

TEST(DisplayText, IllFormedSequencesBecomeReplacementCharacters) {
  // The expected strings count replacements per case: a truncated three-byte prefix gives one,
  // while an overlong form, a surrogate or an out-of-range lead gives one per byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain Ж €𝄞", "plain Ж €𝄞"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST(DisplayText, BoundedTextKeepsCharactersAndLinesUpToTheBoundsThenAnEllipsis) {
  const std::string million(1'000'000, 'x');
  std::string cyrillic;
  for (int i = 0; i < 1000; ++i) cyrillic += "Ж";
  std::string clefs_300;
  for (int i = 0; i < 300; ++i) clefs_300 += "𝄞";
  struct Case {
    std::string in;
    std::size_t chars;
    std::size_t lines;
    std::string out;
  };
  // Traced: "абвг" with a bound of 3 keeps three two-byte letters, six bytes, then the ellipsis.
  // 5000 newlines with a bound of 10 lines keep nine breaks, because nine breaks already make ten
  // lines, then the ellipsis.
  const Case cases[] = {
      {"", 5, 2, ""},
      {"Удалить Ж из друзей?", 300, 10, "Удалить Ж из друзей?"},
      {"абв", 3, 1, "абв"},
      {"абвг", 3, 1, "абв…"},  // characters, not bytes
      {million, 300, 10, std::string(300, 'x') + "…"},
      {cyrillic, 3, 10, "ЖЖЖ…"},
      {clefs_300, 300, 10, clefs_300},  // four-byte characters, exactly at the bound
      {clefs_300 + "𝄞", 300, 10, clefs_300 + "…"},
      {"a\xff"
       "b\xE2\x82",
       10, 1, "a\uFFFDb\uFFFD"},
      {"a\nb\nc", 10, 3, "a\nb\nc"},
      {"a\nb\nc", 10, 2, "a\nb…"},
      {"a\r\nb\rc", 10, 2, "a\r\nb…"},  // CR LF is one break, a lone CR another
      {"a\u2028b\u2029c", 10, 1, "a…"},
      {std::string(5000, '\n'), 300, 10, std::string(9, '\n') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(bounded_text(c.in, c.chars, c.lines), c.out) << c.in.substr(0, 40);
}

}  // namespace
}  // namespace quarvel::launcher
