#include "launcher/config/autostart.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>

namespace quarvel::launcher {
namespace {

TEST(Autostart, EntryCreatedAndRemoved) {
  test::TempDir config;
  const Autostart autostart(config.path(), "/opt/Quarvel Games/quarvel", {std::string(kMinimizedArgument)});
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  EXPECT_EQ(autostart.entry_path(), config.path() / "autostart" / "com.quarvel.launcher.desktop");
  const auto text = test::read_file(autostart.entry_path());
  EXPECT_NE(text.find("\nExec=\"/opt/Quarvel Games/quarvel\" \"--minimized\"\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart.enable());  // again: replaced, still one entry
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // nothing to remove is no error
}

}  // namespace
}  // namespace quarvel::launcher
