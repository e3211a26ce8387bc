// The whole start-up in this process, against the real program as the
// second start: hand-over, links, hidden start, close to tray, the tray
// menu (through a stand-in watcher) and the scheme registration.
#include "launcher/platform/shell.h"

#include "launcher/platform/app-host.h"
#include "launcher/platform/bridge.h"
#include "launcher/platform/main-thread.h"
#include "launcher/web-assets.h"
#include "quarvel/build-config.h"
#include "tests/platform/running-shell.h"
#include "tests/platform/status-notifier-watcher.h"
#include "tests/support/temp-dir.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace quarvel::platform {
namespace {

using test::close_window;
using test::eventually;
using test::main_window;
using test::on_main;
using test::window_visible;

// The real host, with the deep-link events that the shell emits recorded.
class RecordingHost final : public HostPort {
 public:
  explicit RecordingHost(std::vector<std::string> args) : real_(std::move(args)) {}

  expected<void, std::string> setup(EventSink& events) override {
    if (auto* bridge = dynamic_cast<Bridge*>(&events)) {
      bridge->add_listener([this](std::string_view event, const std::string& payload) {
        if (event != "deep-link") return;
        std::lock_guard lock(mutex_);
        links_.push_back(nlohmann::json::parse(payload).get<std::string>());
      });
    }
    auto done = real_.setup(events);
    ready = true;
    return done;
  }
  bool start_hidden() override { return real_.start_hidden(); }
  bool close_to_tray() override { return real_.close_to_tray(); }
  void dispatch(const std::string& command, const nlohmann::json& args, CommandReply reply) override {
    real_.dispatch(command, args, std::move(reply));
  }

  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex_);
    return links_;
  }

  std::atomic<bool> ready{false};

 private:
  AppHost real_;
  std::mutex mutex_;
  std::vector<std::string> links_;
};

// Runs the real program; answers its exit status.
int start_program(std::vector<std::string> args) {
  args.insert(args.begin(), QUARVEL_PROGRAM);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, QUARVEL_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* name : {"runtime", "data", "config"}) {
      std::filesystem::create_directory(home_.path() / name);
    }
    ::chmod((home_.path() / "runtime").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (home_.path() / "runtime").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
  }

  // Runs the application on this (main) thread while `drive` runs on
  // another; answers the application's exit status.
  int run_with(std::vector<std::string> args, const std::function<void()>& drive) {
    host_ = std::make_unique<RecordingHost>(args);
    std::thread driver([&] {
      if (eventually([&] { return host_->ready.load(); })) drive();
    });
    ShellInputs inputs{std::move(args), launcher::web_asset_table(), launcher::default_window_icon_png()};
    const int status = run(*host_, std::move(inputs));
    driver.join();
    return status;
  }

  void write_settings(const std::string& json) {
    home_.write("config/" + std::string(build::kAppIdentifier) + "/settings.json", json);
  }

  // Saves settings through the host's own command, as the page would.
  void save_settings(const nlohmann::json& settings) {
    std::promise<CommandAnswer> answered;
    on_main([&] {
      host_->dispatch("save_settings", {{"settings", settings}}, [&](CommandAnswer answer) { answered.set_value(answer); });
    });
    EXPECT_TRUE(answered.get_future().get().ok);
  }

  test::TempDir home_;
  std::unique_ptr<RecordingHost> host_;
};

TEST_F(ShellTest, SecondStartsHandOverLinksAndBringTheWindowUp) {
  write_settings(R"({"close_to_tray": false})");
  const int status = run_with({QUARVEL_PROGRAM, "quarvel://first?code=0"}, [&] {
    EXPECT_TRUE(eventually(window_visible));

    // One lone link: the links plugin's normalised copy, then the typed one.
    EXPECT_EQ(start_program({"QUARVEL://auth?code=42"}), 0);
    EXPECT_TRUE(eventually([&] { return host_->recorded().size() >= 1; }));
    // A link among other arguments reaches the page once; a mixed-case one not at all.
    EXPECT_EQ(start_program({"--minimized", "quarvel://auth?code=7"}), 0);

    on_main([] { gtk_widget_hide(GTK_WIDGET(main_window())); });
    EXPECT_FALSE(window_visible());
    EXPECT_EQ(start_program({"--minimized"}), 0);
    EXPECT_TRUE(eventually(window_visible));
    EXPECT_EQ(host_->recorded(), (std::vector<std::string>{"quarvel://auth?code=42", "quarvel://auth?code=7"}));

    EXPECT_EQ(start_program({"quarvel://auth?code=9"}), 0);
    EXPECT_TRUE(eventually([&] { return host_->recorded().size() == 4; }));
    EXPECT_EQ(host_->recorded(), (std::vector<std::string>{"quarvel://auth?code=42", "quarvel://auth?code=7",
                                                           "quarvel://auth?code=9", "quarvel://auth?code=9"}));
    close_window();
  });
  EXPECT_EQ(status, 0);

  // The scheme is registered for this user, pointing at this program.
  const auto entry = test::read_file(home_.path() / "data/applications" /
                                     (std::string(build::kAppIdentifier) + "-quarvel.desktop"));
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quarvel;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(" %u\n"), std::string::npos) << entry;
  EXPECT_NE(test::read_file(home_.path() / "config/mimeapps.list")
                .find("x-scheme-handler/quarvel=" + std::string(build::kAppIdentifier) + "-quarvel.desktop"),
            std::string::npos);
}

TEST_F(ShellTest, CloseHidesToTrayWhenSetAndEndsTheApplicationOtherwise) {
  const int status = run_with({QUARVEL_PROGRAM}, [&] {
    EXPECT_TRUE(eventually(window_visible));
    close_window();
    EXPECT_TRUE(eventually([] { return !window_visible(); }));
    EXPECT_TRUE(on_main([] { return main_window() != nullptr; }));
    save_settings({{"close_to_tray", false}});
    on_main([] { gtk_widget_show(GTK_WIDGET(main_window())); });
    close_window();
  });
  EXPECT_EQ(status, 0);
}

TEST_F(ShellTest, HiddenStartShowsOnlyTheTrayWhoseMenuOpensAndQuits) {
  test::StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  const int status = run_with({QUARVEL_PROGRAM, "--minimized"}, [&] {
    ASSERT_TRUE(watcher.wait_for_item());
    EXPECT_FALSE(window_visible());
    EXPECT_EQ(watcher.item_property("Title"), "Quarvel");
    EXPECT_EQ(watcher.item_property("Id"), "main");
    EXPECT_TRUE(watcher.item_property("IconName").ends_with("/main-tray-icon.png"));

    const auto items = watcher.menu();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "Открыть Quarvel");
    EXPECT_EQ(items[1].label, "Выход");

    EXPECT_TRUE(watcher.click(items[0].id));
    EXPECT_TRUE(eventually(window_visible));
    watcher.click(items[1].id);  // the application may end before its answer leaves
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quarvel::platform
