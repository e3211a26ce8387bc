// The whole start-up in this process, against the real program as the
// second start: hand-over, links, hidden start, close to tray, the tray
// menu (through a stand-in watcher) and the scheme registration.
#include "launcher/platform/shell.h"

#include "launcher/config/web-assets.h"
#include "launcher/platform/app-host.h"
#include "launcher/platform/bridge.h"
#include "launcher/platform/main-thread.h"
#include "quarvel/build-config.h"
#include "tests/platform/program-page.h"
#include "tests/platform/status-notifier-watcher.h"
#include "tests/support/content.h"
#include "tests/support/http-server.h"
#include "tests/support/manifest-signer.h"
#include "tests/support/scoped-env.h"
#include "tests/support/temp-dir.h"

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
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

// This test program once more (or `program`, a copy of it), as a process of
// its own that runs only `test`, with `extra` added to the environment.
pid_t start_self(const std::string& test, const std::vector<std::string>& extra,
                 const std::filesystem::path& program = "/proc/self/exe") {
  std::vector<std::string> args = {program.string(), "--gtest_filter=" + test};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env(extra);
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// A process of the test's that is killed when the test leaves it running
// (an assertion failed), so that a failure shows at once.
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
      const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
      if (waited == pid_) {
        pid_ = -1;
        return status;
      }
      // Not a child of ours (started by one that has ended): gone once no
      // longer there or a zombie; its status is not ours to know.
      if (waited < 0 && errno == ECHILD && !running(pid_)) {
        pid_ = -1;
        return 0;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static bool running(pid_t pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
  }

  pid_t pid_;
};

// The process whose program file is `program`, if one runs.
pid_t process_of(const std::filesystem::path& program) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) == program && !error) return std::stoi(name);
  }
  return 0;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* name : {"runtime", "data", "config"}) {
      std::filesystem::create_directory(home_.path() / name);
    }
    ::chmod((home_.path() / "runtime").c_str(), 0700);
    env_.set("XDG_RUNTIME_DIR", (home_.path() / "runtime").string());
    env_.set("XDG_DATA_HOME", (home_.path() / "data").string());
    env_.set("XDG_CONFIG_HOME", (home_.path() / "config").string());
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
      host_->dispatch("save_settings", {{"settings", settings}},
                      [&](CommandAnswer answer) { answered.set_value(answer); });
    });
    EXPECT_TRUE(answered.get_future().get().ok);
  }

  test::TempDir home_;
  test::ScopedEnv env_;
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
  const auto entry =
      test::read_file(home_.path() / "data/applications" / (std::string(build::kAppIdentifier) + "-quarvel.desktop"));
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quarvel;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find(" %u\n"), std::string::npos) << entry;
  EXPECT_NE(test::read_file(home_.path() / "config/mimeapps.list")
                .find("x-scheme-handler/quarvel=" + std::string(build::kAppIdentifier) + "-quarvel.desktop"),
            std::string::npos);
}

TEST_F(ShellTest, CloseHidesToTrayWhenSetAndEndsTheApplicationOtherwise) {
  test::StatusNotifierWatcher watcher;  // a tray host shows the icon
  ASSERT_TRUE(watcher.owned());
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

// This process's own argument list.
std::vector<std::string> own_arguments() {
  const std::string text = test::read_file("/proc/self/cmdline");
  std::vector<std::string> args;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return args;
}

// Main thread: runs `body` as an async function of the main window's page,
// with `arg` as a string parameter; `done` gets its result as a string, or
// nothing when there is no page or the function failed.
void call_page(const char* body, const std::string& arg, std::function<void(std::optional<std::string>)> done) {
  GtkWindow* window = main_window();
  if (window == nullptr) return done(std::nullopt);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "arg", g_variant_new_string(arg.c_str()));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))), body, -1, g_variant_builder_end(&arguments), nullptr,
      nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
            static_cast<std::function<void(std::optional<std::string>)>*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value == nullptr) return (*done)(std::nullopt);
        char* text = jsc_value_to_string(value);
        (*done)(std::string(text));
        g_free(text);
        g_object_unref(value);
      },
      new std::function<void(std::optional<std::string>)>(std::move(done)));
}

// Started by the tests below as a program of its own: the real program
// (window, host, tray, single instance) whose page makes the call in the
// file QUARVEL_PAGE_CALL ({"command":…,"args":…}) once it has loaded, or,
// with QUARVEL_PAGE_GATE, each time that file appears (it is removed first).
// Each answer goes to the file QUARVEL_PAGE_ANSWER as {"ok":…} or
// {"error":…}. Never returns: the program ends the process.
TEST(PageCall, Child) {
  const char* call_file = std::getenv("QUARVEL_PAGE_CALL");
  if (call_file == nullptr) GTEST_SKIP() << "runs only as a program started by the tests of this file";
  static const std::string call = test::read_file(call_file);
  static const char* const gate = std::getenv("QUARVEL_PAGE_GATE");
  static const char* const answer_file = std::getenv("QUARVEL_PAGE_ANSWER");
  std::thread([] {
    std::atomic<bool> ready{false};
    while (!ready) {
      std::promise<bool> checked;
      post_to_main([&] {
        call_page("return !!window.__QUARVEL_INTERNALS__ && document.readyState === 'complete';", "",
                  [&](std::optional<std::string> result) { checked.set_value(result == "true"); });
      });
      ready = checked.get_future().get();
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    do {
      if (gate != nullptr) {
        while (!std::filesystem::remove(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      post_to_main([] {
        call_page(
            "const call = JSON.parse(arg);"
            "try { return JSON.stringify({ ok: await window.__QUARVEL_INTERNALS__.invoke(call.command, call.args) }); }"
            "catch (error) { return JSON.stringify({ error }); }",
            call, [](std::optional<std::string> answer) {
              if (answer_file == nullptr) return;
              const std::string temp = std::string(answer_file) + ".tmp";
              std::ofstream(temp) << answer.value_or("null");
              std::filesystem::rename(temp, answer_file);
            });
      });
    } while (gate != nullptr);
  }).detach();
  ShellInputs inputs{own_arguments(), launcher::web_asset_table(), launcher::default_window_icon_png()};
  // The host takes its copy of the arguments before run() takes them over:
  // in one call the two would be evaluated in no fixed order.
  auto* host = new AppHost(inputs.args);
  run(*host, std::move(inputs));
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
  server.add_fault(path, test::HttpFault{.pause_after = kFirstPart, .pause = 10 * test::kHangGuard});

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
  const auto install = home_.write(
      "install.json", nlohmann::json{{"command", "install_game"},
                                     {"args", {{"manifest", test::manifest_json(manifest)}, {"verify", false}}}}
                          .dump());
  const auto games = home_.path() / "games";
  write_settings(nlohmann::json{{"library_dir", games.string()}}.dump());
  const auto game_file = games / "big-game" / "game.pak";

  const auto part_size = [&] {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(games, error), end; !error && it != end;
         it.increment(error)) {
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
    // A quit that waited for the install would wait out the stalled
    // download, far longer than this hang guard.
    const auto status = program.ended_within(test::kHangGuard);
    ASSERT_TRUE(status) << "still running long after quit";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  };

  {
    Child program(start_self("PageCall.Child", {"QUARVEL_PAGE_CALL=" + install.string()}));
    ASSERT_GT(program.pid(), 0);
    watcher.watch_process(program.pid());
    ASSERT_TRUE(eventually([&] { return part_size() == kFirstPart; })) << "the download did not start";
    quit_from_tray(program);
  }
  EXPECT_EQ(part_size(), kFirstPart);

  // The next start is the running instance and goes on where the first stopped.
  {
    Child program(start_self("PageCall.Child", {"QUARVEL_PAGE_CALL=" + install.string()}));
    ASSERT_GT(program.pid(), 0);
    watcher.watch_process(program.pid());
    ASSERT_TRUE(eventually([&] {
      std::error_code error;
      return std::filesystem::file_size(game_file, error) == kSize && !error;
    }));
    quit_from_tray(program);
  }
  EXPECT_EQ(test::read_file(game_file), content);
  std::vector<std::optional<std::string>> ranges;
  for (const auto& request : server.requests()) {
    if (request.path == path) ranges.push_back(request.header("range"));
  }
  EXPECT_EQ(ranges,
            (std::vector<std::optional<std::string>>{std::nullopt, "bytes=" + std::to_string(kFirstPart) + "-"}));
}

// A restart whose program cannot start leaves the program the running
// instance; once an update has put a new program file in place of the
// running one, a restart starts it and hands it the claim.
TEST_F(ShellTest, RestartKeepsTheClaimUntilTheNewProgramHasStarted) {
  test::StatusNotifierWatcher watcher;
  ASSERT_TRUE(watcher.owned());
  const auto program = home_.path() / "bin" / "quarvel";
  // As an update does: a new file renamed over the program's path.
  const auto install_program = [&] {
    const auto source = std::filesystem::read_symlink("/proc/self/exe");
    const auto temp = program.string() + ".new";
    std::filesystem::create_directories(program.parent_path());
    std::error_code error;
    std::filesystem::create_hard_link(source, temp, error);
    if (error) std::filesystem::copy_file(source, temp);
    std::filesystem::rename(temp, program);
  };
  const auto call = home_.write("restart.json", R"({"command":"process.restart","args":{}})");
  const auto gate = home_.path() / "gate";
  const auto answer = home_.path() / "answer.json";
  install_program();
  Child first(start_self("PageCall.Child",
                         {"QUARVEL_PAGE_CALL=" + call.string(), "QUARVEL_PAGE_GATE=" + gate.string(),
                          "QUARVEL_PAGE_ANSWER=" + answer.string()},
                         program));
  ASSERT_GT(first.pid(), 0);
  watcher.watch_process(first.pid());
  ASSERT_TRUE(watcher.wait_for_item());

  // The program file is gone: the restart fails, and a later start hands
  // over to this instance instead of becoming a second one.
  std::filesystem::remove(program);
  home_.write("gate", "");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(answer); }));
  EXPECT_TRUE(nlohmann::json::parse(test::read_file(answer)).contains("error")) << test::read_file(answer);
  {
    std::vector<std::string> args = {QUARVEL_PROGRAM, "--minimized"};
    std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QUARVEL_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
    Child later(pid);
    const auto status = later.ended_within(test::kHangGuard);
    ASSERT_TRUE(status) << "a later start became a second running instance";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
  EXPECT_FALSE(first.ended_within(std::chrono::milliseconds(0)));

  // An update put a new program in place: the restart starts it, this one
  // ends with 0 and the new one is the running instance.
  install_program();
  home_.write("gate", "");
  const auto status = first.ended_within(test::kHangGuard);
  ASSERT_TRUE(status) << "the restart did not end the program";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  pid_t next = 0;
  ASSERT_TRUE(eventually([&] { return (next = process_of(program)) > 0; }));
  Child second(next);
  watcher.watch_process(next);
  ASSERT_TRUE(watcher.wait_for_item());
  const auto items = watcher.menu();
  ASSERT_EQ(items.size(), 2u);
  watcher.click(items[1].id);
  EXPECT_TRUE(second.ended_within(test::kHangGuard));
}

}  // namespace
}  // namespace quarvel::platform
