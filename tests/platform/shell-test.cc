// The whole start-up in this process, against the real program as the
// second start: hand-over, links, hidden start, close to tray, the tray
// menu (through a stand-in watcher) and the scheme registration.
#include "launcher/platform/shell.h"

#include "launcher/platform/app-host.h"
#include "launcher/platform/bridge.h"
#include "launcher/platform/main-thread.h"
#include "launcher/web-assets.h"
#include "quarvel/build-config.h"
#include "tests/platform/status-notifier-watcher.h"
#include "tests/support/content.h"
#include "tests/support/http-server.h"
#include "tests/support/manifest-signer.h"
#include "tests/support/temp-dir.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace quarvel::platform {
namespace {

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

template <class F>
auto on_main(F task) -> decltype(task()) {
  std::promise<decltype(task())> done;
  auto result = done.get_future();
  post_to_main([&] {
    if constexpr (std::is_void_v<decltype(task())>) {
      task();
      done.set_value();
    } else {
      done.set_value(task());
    }
  });
  return result.get();
}

// The toplevel that holds the web view (the tray's fallback icon has a
// window of its own).
GtkWindow* main_window() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = GTK_WINDOW(it->data);
  }
  g_list_free(windows);
  return found;
}

bool window_visible() {
  return on_main([] {
    GtkWindow* window = main_window();
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
  });
}

void close_window() {
  on_main([] {
    if (GtkWindow* window = main_window()) gtk_window_close(window);
  });
}

bool eventually(const std::function<bool()>& done, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs the real program, in `cwd` when given; answers its exit status.
int start_program(std::vector<std::string> args, const std::filesystem::path& cwd = {}) {
  args.insert(args.begin(), QUARVEL_PROGRAM);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, QUARVEL_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This test program once more, as a process of its own that runs only
// `test`, with `extra` added to the environment.
pid_t start_self(const std::string& test, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + test};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(extra);
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// A child process that is killed when the test leaves it running (an
// assertion failed), so that a failure shows at once.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The wait status once the process has ended within `bound`; nothing while
  // it still runs.
  std::optional<int> ended_within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_;
};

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
      // However `drive` ended (a failed assertion returns early), the
      // application ends too, so that a failure shows at once.
      post_to_main([] {
        if (GtkWindow* window = main_window()) gtk_widget_destroy(GTK_WIDGET(window));
      });
    });
    ShellInputs inputs{std::move(args), launcher::web_asset_table(), launcher::default_window_icon_png()};
    const int status = run_until_exit(*host_, std::move(inputs));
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

    // A link and a working folder that are not UTF-8 are handed over too;
    // the page gets the link with U+FFFD for the ill-formed byte.
    const auto folder = home_.path() / "caf\xe9";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(start_program({"--minimized", "quarvel://auth?code=\xff"}, folder), 0);
    EXPECT_TRUE(eventually([&] { return host_->recorded().size() == 5; }));
    EXPECT_EQ(host_->recorded().back(), "quarvel://auth?code=\xef\xbf\xbd");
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

// Started by the test below as a program of its own: the real program
// (window, host, tray, single instance) whose page asks for the install
// named by QUARVEL_PAGE_INSTALL once it has loaded. Never returns: the
// program ends the process.
TEST(PageInstall, Child) {
  const char* install = std::getenv("QUARVEL_PAGE_INSTALL");
  if (install == nullptr) GTEST_SKIP() << "runs only as the child of TrayQuitEndsTheProgramDuringAnInstall";
  static const std::string args_json = test::read_file(install);
  static std::atomic<bool> asked{false};
  std::thread([] {
    while (!asked) {
      on_main([] {
        GtkWindow* window = main_window();
        if (window == nullptr) return;
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&arguments, "{sv}", "args", g_variant_new_string(args_json.c_str()));
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))),
            "const shell = window.__QUARVEL_INTERNALS__;"
            "if (!shell || document.readyState !== 'complete') return false;"
            "shell.invoke('install_game', JSON.parse(args));"
            "return true;",
            -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) {
              JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
              if (value == nullptr) return;
              if (jsc_value_to_boolean(value)) asked = true;
              g_object_unref(value);
            },
            nullptr);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
  ShellInputs inputs{{QUARVEL_PROGRAM}, launcher::web_asset_table(), launcher::default_window_icon_png()};
  run(*new AppHost(inputs.args), std::move(inputs));
}

// The tray's quit item ends the program at once, with status 0, while an
// install from its page downloads; the next start resumes that download.
TEST_F(ShellTest, TrayQuitEndsTheProgramDuringAnInstall) {
  test::StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  constexpr std::size_t kSize = 8 << 20;
  constexpr std::size_t kFirstPart = 256 << 10;
  const std::string content = test::sample_bytes(kSize);
  const std::string sha = test::sha256_hex(content);
  const std::string path = "/c/" + sha.substr(0, 2) + "/" + sha;
  test::HttpServer server;
  server.serve(path, content);
  // The first download stalls after its first part for longer than the test runs.
  server.add_fault(path, test::HttpFault{.pause_after = kFirstPart, .pause = std::chrono::minutes(10)});

  core::Manifest manifest;
  manifest.game = "big-game";
  manifest.branch = "main";
  manifest.build_id = "1";
  manifest.version = "1.0.0";
  manifest.executable = "game.pak";
  manifest.files = {core::FileEntry{"game.pak", kSize, sha}};
  manifest.total_size = kSize;
  manifest.cdn = core::Cdn{server.base_url() + "/c", "", 0};
  ASSERT_TRUE(test::set_manifest_signature(manifest));
  const auto install = home_.write("install.json", nlohmann::json{{"manifest", test::manifest_json(manifest)},
                                                                  {"verify", false}}.dump());
  const auto games = home_.path() / "games";
  write_settings(nlohmann::json{{"library_dir", games.string()}}.dump());
  const auto game_file = games / "big-game" / "game.pak";

  const auto part_size = [&] {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(games, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".part") return std::filesystem::file_size(it->path(), error);
    }
    return std::uintmax_t{0};
  };
  const auto quit_from_tray = [&](Child& program) {
    ASSERT_TRUE(watcher.wait_for_item());
    const auto items = watcher.menu();
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(items[1].label, "Выход");
    watcher.click(items[1].id);  // the program may end before its answer leaves
    const auto status = program.ended_within(std::chrono::seconds(1));
    ASSERT_TRUE(status) << "still running a second after quit";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  };

  {
    Child program(start_self("PageInstall.Child", {"QUARVEL_PAGE_INSTALL=" + install.string()}));
    ASSERT_GT(program.pid(), 0);
    watcher.watch_process(program.pid());
    ASSERT_TRUE(eventually([&] { return part_size() == kFirstPart; }, 60)) << "the download did not start";
    quit_from_tray(program);
  }
  EXPECT_EQ(part_size(), kFirstPart);

  // The next start is the running instance and goes on where the first stopped.
  {
    Child program(start_self("PageInstall.Child", {"QUARVEL_PAGE_INSTALL=" + install.string()}));
    ASSERT_GT(program.pid(), 0);
    watcher.watch_process(program.pid());
    ASSERT_TRUE(eventually([&] {
      std::error_code error;
      return std::filesystem::file_size(game_file, error) == kSize && !error;
    }, 60));
    quit_from_tray(program);
  }
  EXPECT_EQ(test::read_file(game_file), content);
  std::vector<std::optional<std::string>> ranges;
  for (const auto& request : server.requests()) {
    if (request.path == path) ranges.push_back(request.header("range"));
  }
  EXPECT_EQ(ranges, (std::vector<std::optional<std::string>>{std::nullopt, "bytes=" + std::to_string(kFirstPart) + "-"}));
}

}  // namespace
}  // namespace quarvel::platform
