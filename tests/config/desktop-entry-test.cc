#include "launcher/config/desktop-entry.h"

#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>

namespace quarvel::launcher {
namespace {

TEST(DesktopEntry, ExecQuoting) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const auto& c :
       {Case{"/usr/bin/quarvel", R"("/usr/bin/quarvel")"}, Case{"/a b/$HOME/`x`", R"("/a b/\\$HOME/\\`x\\`")"},
        Case{"/100%/q\"uote", R"("/100%%/q\\"uote")"}, Case{"/back\\slash", R"("/back\\\\slash")"}}) {
    EXPECT_EQ(desktop_exec_argument(c.in), c.out) << c.in;
  }
}

TEST(DesktopEntry, WritesTheWholeEntry) {
  test::TempDir dir;
  const auto file = dir.path() / "applications" / "a.desktop";
  ASSERT_TRUE(write_desktop_entry(file, {.name = "Quarvel",
                                         .program = "/opt/Quarvel Games/quarvel",
                                         .args = {"--minimized"},
                                         .field_code = "%u",
                                         .keys = {{"NoDisplay", "true"}, {"MimeType", "x-scheme-handler/quarvel;"}}}));
  EXPECT_EQ(test::read_file(file),
            "[Desktop Entry]\nType=Application\nName=Quarvel\n"
            "Exec=\"/opt/Quarvel Games/quarvel\" \"--minimized\" %u\nTerminal=false\n"
            "NoDisplay=true\nMimeType=x-scheme-handler/quarvel;\n");
}

TEST(DesktopEntry, ControlCharactersAreRefusedAndNothingIsWritten) {
  const DesktopEntry plain{.name = "Quarvel", .program = "/opt/quarvel", .field_code = "%u"};
  struct Case {
    const char* name;
    DesktopEntry entry;
  };
  const auto with = [&](auto change) {
    DesktopEntry entry = plain;
    change(entry);
    return entry;
  };
  const Case cases[] = {
      {"line feed in the program path", with([](auto& e) { e.program = "/opt/q\nExec=/usr/bin/touch /tmp/owned"; })},
      {"carriage return in the program path", with([](auto& e) { e.program = "/opt/q\r"; })},
      {"tab in the program path", with([](auto& e) { e.program = "/opt/q\tx"; })},
      {"escape in the program path", with([](auto& e) { e.program = "/opt/q\x1b[0m"; })},
      {"delete in the program path", with([](auto& e) { e.program = "/opt/q\x7f"; })},
      {"line feed in an argument", with([](auto& e) { e.args = {"--minimized\nExec=evil"}; })},
      {"line feed in the name", with([](auto& e) { e.name = "Q\nExec=evil"; })},
      {"line feed in a key's value", with([](auto& e) {
         e.keys = {{"MimeType", "a;\nExec=evil"}};
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir.path() / "applications" / "a.desktop";
    EXPECT_FALSE(write_desktop_entry(file, c.entry));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "applications")) << "something was written";
  }
}

}  // namespace
}  // namespace quarvel::launcher
