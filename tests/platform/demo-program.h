// Runs the real program (the host behind its window, as the program's main
// runs it) on the test's main thread beside the demo service, in a home of
// its own: private XDG folders, the service signing with the test key and
// shipping the demo game, and settings that point the front end at the
// service and in which closing the window ends the program. `drive` works the program from another thread; the window is
// closed when it returns.
#pragma once

#include "launcher/platform/app-host.h"
#include "launcher/platform/shell.h"
#include "launcher/config/web-assets.h"
#include "quarvel/build-config.h"
#include "tests/platform/running-shell.h"
#include "tests/support/demo-service.h"
#include "tests/support/temp-dir.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::test {

inline void run_beside_demo_service(const std::function<void(const std::string& service_url)>& drive) {
  TempDir home;
  for (const auto* name : {"runtime", "data", "config", "service"}) {
    std::filesystem::create_directory(home.path() / name);
  }
  ::chmod((home.path() / "runtime").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", (home.path() / "runtime").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);

  DemoService::use_test_key(home.path() / "service");
  DemoService service({home.path() / "service", QUARVEL_DEMO_GAME});
  ASSERT_FALSE(service.url().empty()) << testing::PrintToString(service.output());
  const nlohmann::json settings = {{"close_to_tray", false}, {"api_url", service.url()}};
  home.write("config/" + std::string(build::kAppIdentifier) + "/settings.json", settings.dump());

  std::vector<std::string> args = {QUARVEL_PROGRAM};
  platform::AppHost host(args);
  std::thread driver([&] {
    drive(service.url());
    close_window();
  });
  platform::ShellInputs inputs{std::move(args), launcher::web_asset_table(), launcher::default_window_icon_png()};
  EXPECT_EQ(platform::run_until_exit(host, std::move(inputs)), 0);
  driver.join();
}

}  // namespace quarvel::test
