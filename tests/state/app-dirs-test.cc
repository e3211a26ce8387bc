#include "launcher/state/app-dirs.h"

#include "tests/support/scoped-env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::launcher {
namespace {

namespace fs = std::filesystem;

// Each base folder the host reads, with what it falls back to below $HOME.
struct BaseFolder {
  std::string variable;
  std::string below_home;
  std::function<std::optional<fs::path>()> read;
};

TEST(AppDirs, OnlyAnAbsoluteBaseFolderIsTakenAndAnyOtherFallsBackBelowHome) {
  const std::vector<BaseFolder> folders = {
      {"XDG_CONFIG_HOME", ".config", [] { return AppDirs::from_environment().config_home; }},
      {"XDG_DATA_HOME", ".local/share", [] { return AppDirs::from_environment().data_home; }},
      {"XDG_CACHE_HOME", ".cache", [] { return cache_home_from_environment(); }},
  };
  // The value of the variable, and whether it is taken as it is.
  const std::vector<std::pair<std::optional<std::string>, bool>> values = {
      {"/srv/elsewhere", true},   {std::nullopt, false}, {"", false},
      {"relative/folder", false}, {"./folder", false},   {"~/folder", false},
  };
  const test::ScopedEnv home("HOME", "/home/player");
  for (const auto& folder : folders) {
    for (const auto& [value, taken] : values) {
      SCOPED_TRACE(folder.variable + "=" + value.value_or("(unset)"));
      const test::ScopedEnv env(folder.variable, value);
      EXPECT_EQ(folder.read(), taken ? fs::path(*value) : fs::path("/home/player") / folder.below_home);
    }
  }
}

}  // namespace
}  // namespace quarvel::launcher
