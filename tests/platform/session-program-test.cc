// The session in the real program against the demo service: the whole
// start-up runs in this process (window, embedded front end, the test
// session's keyring) on a display of the test's own with a window manager,
// and the real program is the second start. Signing in keeps the refresh
// token in the keyring and nowhere on disk, the next start resumes the
// session, a provider sign-in finishes through a second start carrying the
// sign-in link, the title bar's buttons move the window, and an update that
// the service offers is installed and restarts the program (a failed download
// of it says why and can be tried again).
#include "quarvel/build-config.h"
#include "tests/platform/demo-service-beside.h"
#include "tests/platform/own-display.h"
#include "tests/support/demo-service.h"
#include "tests/support/temp-dir.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace quarvel::platform {
namespace {

using test::spawn_process;
using test::stop_process;

// One home for the whole run: GIO keeps the desktop-file folders it saw
// first. Web addresses open in a stand-in browser that records them.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    test::use_home(home_.path());
    opened = home_.path() / "opened-url";
    const auto browser = home_.write("bin/browser", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + "'\n");
    ::chmod(browser.c_str(), 0755);
    home_.write("data/applications/quarvel-test-browser.desktop",
                "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser.string() +
                    " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    home_.write("config/mimeapps.list",
                "[Default Applications]\nx-scheme-handler/http=quarvel-test-browser.desktop\n"
                "x-scheme-handler/https=quarvel-test-browser.desktop\n");
    ASSERT_TRUE(display_.start());
  }
  void TearDown() override { display_.stop(); }

  static std::filesystem::path home() { return home_.path(); }
  static inline std::filesystem::path opened;

 private:
  static inline test::TempDir home_;
  test::OwnDisplay display_;
};
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

using test::control;
using test::eventually;
using test::http;
using test::main_window;
using test::on_main;
using test::page;
using test::press;
using test::quoted;
using test::shows;
using test::sign_in_as_demo;
using test::stored_refresh_token;
using test::text_of;
using test::window_visible;

// How many requests of the service's log went to `path`.
int requests_to(const test::DemoService& service, const std::string& path) {
  int count = 0;
  for (const auto& request : control(service, "GET", "requests")) count += request.value("path", "") == path;
  return count;
}

GdkWindowState window_state() {
  return on_main([] {
    GtkWindow* window = main_window();
    GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  });
}

// Runs the real program (a second start); answers its exit status.
int start_program(std::vector<std::string> args) {
  args.insert(args.begin(), QUARVEL_PROGRAM);
  int status = 0;
  ::waitpid(spawn_process(std::move(args)), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Files under `root` whose bytes contain `needle`.
std::vector<std::string> files_containing(const std::filesystem::path& root, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec)) continue;
    if (test::read_file(it->path()).find(needle) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

class SessionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keyring and the folders outlive each test; every one starts signed out.
    test::forget_refresh_token();
    std::filesystem::remove(DesktopEnvironment::opened);
  }

  void write_settings(const test::DemoService& service, bool close_to_tray) {
    test::write_settings(DesktopEnvironment::home() / "config", service.url(), close_to_tray);
  }

  // Runs the application on this (main) thread while `drive` runs on another;
  // answers the application's exit status.
  int run_with(std::vector<std::string> args, const std::function<void()>& drive) {
    return test::run_program(std::move(args), drive);
  }

  test::TempDir scratch_;
};

TEST_F(SessionProgram, KeepsTheRefreshTokenInTheKeyringOnlyResumesAndMovesTheWindow) {
  test::DemoService service({scratch_.path() / "service"});
  ASSERT_FALSE(service.url().empty());
  write_settings(service, false);

  std::string token;
  EXPECT_EQ(run_with({QUARVEL_PROGRAM},
                     [&] {
                       sign_in_as_demo();
                       token = stored_refresh_token();
                       EXPECT_EQ(press("Закрыть"), "\"ok\"");
                     }),
            0);
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(test::stored_refresh_issuer(), service.url());
  EXPECT_EQ(files_containing(DesktopEnvironment::home(), token), std::vector<std::string>{});

  write_settings(service, true);
  bool saw_sign_in = false;
  EXPECT_EQ(run_with({QUARVEL_PROGRAM},
                     [&] {
                       EXPECT_TRUE(eventually([&] {
                         saw_sign_in = saw_sign_in || shows(".auth-screen");
                         return shows(".shell");
                       }));
                       EXPECT_EQ(text_of(".me .grow"), "\"Демо Игрок@demo\"");

                       EXPECT_EQ(press("Развернуть"), "\"ok\"");
                       EXPECT_TRUE(eventually([] { return (window_state() & GDK_WINDOW_STATE_MAXIMIZED) != 0; }));
                       EXPECT_EQ(press("Развернуть"), "\"ok\"");
                       EXPECT_TRUE(eventually([] { return (window_state() & GDK_WINDOW_STATE_MAXIMIZED) == 0; }));
                       EXPECT_EQ(press("Свернуть"), "\"ok\"");
                       EXPECT_TRUE(eventually([] { return (window_state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
                       on_main([] { gtk_window_present(main_window()); });

                       // Closing with "close to tray" on, on a desktop without a tray
                       // host, minimises the window; the program runs on.
                       EXPECT_EQ(press("Закрыть"), "\"ok\"");
                       EXPECT_TRUE(eventually([] { return (window_state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
                       EXPECT_TRUE(window_visible());
                       EXPECT_EQ(start_program({}), 0);  // a second start brings it back
                       EXPECT_TRUE(eventually([] { return (window_state() & GDK_WINDOW_STATE_ICONIFIED) == 0; }));
                       EXPECT_EQ(
                           page("await window.__QUARVEL_INTERNALS__.invoke('save_settings', { settings: { api_url: " +
                                nlohmann::json(service.url()).dump() + ", close_to_tray: false } }); return 'ok';"),
                           "\"ok\"");
                       EXPECT_EQ(press("Закрыть"), "\"ok\"");
                     }),
            0);
  EXPECT_FALSE(saw_sign_in);
  // Refreshing rotated the token: the spent one is gone, or every second
  // start would present it and be signed out. Still only in the keyring.
  const auto rotated = stored_refresh_token();
  ASSERT_FALSE(rotated.empty());
  EXPECT_NE(rotated, token);
  EXPECT_EQ(files_containing(DesktopEnvironment::home(), rotated), std::vector<std::string>{});
}

// The settings file names another service than the one that issued the
// stored token: the token goes to no other service (only its issuer may be
// told of the sign-out), it is deleted, and the user signs in anew.
TEST_F(SessionProgram, AStoredTokenGoesOnlyToTheServiceThatIssuedIt) {
  test::DemoService first({scratch_.path() / "first"});
  test::DemoService second({scratch_.path() / "second"});
  ASSERT_FALSE(first.url().empty());
  ASSERT_FALSE(second.url().empty());
  write_settings(first, false);
  EXPECT_EQ(run_with({QUARVEL_PROGRAM},
                     [&] {
                       sign_in_as_demo();
                       EXPECT_EQ(press("Закрыть"), "\"ok\"");
                     }),
            0);
  EXPECT_FALSE(stored_refresh_token().empty());
  EXPECT_EQ(test::stored_refresh_issuer(), first.url());

  write_settings(second, false);
  EXPECT_EQ(run_with({QUARVEL_PROGRAM},
                     [&] {
                       // Shown once the start has given up on the stored token.
                       EXPECT_TRUE(eventually([] { return shows(".auth-screen"); }));
                       EXPECT_EQ(press("Закрыть"), "\"ok\"");
                     }),
            0);
  EXPECT_EQ(requests_to(second, "/v1/auth/refresh"), 0);
  EXPECT_EQ(requests_to(second, "/v1/auth/logout"), 0);
  EXPECT_EQ(requests_to(first, "/v1/auth/refresh"), 0);
  EXPECT_EQ(test::stored_refresh_entry(), "");
}

TEST_F(SessionProgram, ProviderSignInFinishesThroughASecondStartWithTheLink) {
  test::DemoService service({scratch_.path() / "service"});
  ASSERT_FALSE(service.url().empty());
  write_settings(service, false);

  EXPECT_EQ(run_with({QUARVEL_PROGRAM},
                     [&] {
                       ASSERT_TRUE(eventually([] { return shows(".auth-screen .oauth-row button"); }));
                       // A link that no sign-in of this launcher asked for is not exchanged.
                       const auto early =
                           http("GET", service.url() + "/v1/auth/oauth/google/callback?identity=demo&client=launcher");
                       EXPECT_EQ(start_program({early.location}), 0);

                       EXPECT_EQ(press("Google"), "\"ok\"");
                       EXPECT_TRUE(eventually([&] { return !test::read_file(DesktopEnvironment::opened).empty(); }));
                       EXPECT_EQ(test::read_file(DesktopEnvironment::opened),
                                 service.url() + "/v1/auth/oauth/google/start?client=launcher");

                       // The provider's page returns to the launcher's scheme with a code.
                       const auto back =
                           http("GET", service.url() + "/v1/auth/oauth/google/callback?identity=maria&client=launcher");
                       ASSERT_TRUE(back.location.starts_with("quarvel://auth?code=")) << back.location;
                       EXPECT_EQ(start_program({back.location}), 0);
                       EXPECT_TRUE(eventually([] { return shows(".shell"); }));
                       EXPECT_EQ(text_of(".me .grow"), "\"Мария@maria_g\"");
                       // The host hands the lone link over twice; it is exchanged once and no failure shows.
                       EXPECT_EQ(requests_to(service, "/v1/auth/oauth/exchange"), 1);
                       EXPECT_EQ(page("return document.querySelectorAll('.toast.error').length;"), "0");
                       EXPECT_EQ(press("Закрыть"), "\"ok\"");
                     }),
            0);
  EXPECT_FALSE(stored_refresh_token().empty());
}

// The updater replaces the running program's own file, so this test runs
// again from a copy of itself: the copy signs in, takes the update and
// restarts; this run checks what became of the copy.
TEST_F(SessionProgram, AnUpdateOfferedByTheServiceIsInstalledAndRestartsTheProgram) {
  // The build points the updater at a loopback port for this test (scripts/test.sh).
  std::smatch port;
  const std::string endpoint = build::kUpdateEndpoint;
  if (!std::regex_search(endpoint, port, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/"))) {
    GTEST_SKIP() << "the build's update endpoint is not on the loopback interface: " << endpoint;
  }
  const char* copy_folder = std::getenv("QUARVEL_TEST_UPDATE_FOLDER");
  const std::filesystem::path folder = copy_folder != nullptr ? copy_folder : scratch_.path();
  const auto copy = folder / "quarvel";
  const auto marker = folder / "restarted";
  const std::string package = "#!/bin/sh\necho started > '" + marker.string() + "'\n";

  if (copy_folder == nullptr) {
    // The port is the build's, so a test run of another checkout on this
    // machine may want it at the same time: the runs take turns.
    const std::string turn_path = "/tmp/quarvel-update-port-" + port[1].str() + ".lock";
    const int turn = ::open(turn_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(turn, 0) << turn_path;
    ASSERT_EQ(::flock(turn, LOCK_EX), 0) << turn_path;
    struct CloseTurn {
      int fd;
      ~CloseTurn() { ::close(fd); }
    } close_turn{turn};
    std::filesystem::copy_file("/proc/self/exe", copy);
    ::setenv("QUARVEL_TEST_UPDATE_FOLDER", folder.c_str(), 1);
    const pid_t child = spawn_process(
        {copy.string(),
         "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
             "." + ::testing::UnitTest::GetInstance()->current_test_info()->name()});
    ::unsetenv("QUARVEL_TEST_UPDATE_FOLDER");
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy's run failed";
    EXPECT_EQ(test::read_file(copy), package);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); }));
    return;
  }

  test::DemoService service({.data = folder / "service", .port = std::stoi(port[1])});
  ASSERT_FALSE(service.url().empty()) << "port " << port[1] << " is taken";
  write_settings(service, false);
  control(service, "POST", "launcher-update", {{"version", "9.9.9"}, {"content", package}});
  // The first download of the package fails at the service.
  control(service, "POST", "settings",
          {{"routes", nlohmann::json::array(
                          {{{"method", "GET"}, {"path", "/v1/launcher/packages/*"}, {"status", 500}, {"times", 1}}})}});

  EXPECT_EQ(run_with({copy.string()},
                     [&] {
                       sign_in_as_demo();
                       ASSERT_TRUE(eventually([] { return shows(".update-banner b"); }));
                       EXPECT_EQ(text_of(".update-banner b"), "\"9.9.9\"");
                       // The failed download says why, and the button takes a second press.
                       EXPECT_EQ(press("Обновить и перезапустить"), "\"ok\"");
                       ASSERT_TRUE(eventually([] { return shows(".toast.error"); }));
                       EXPECT_EQ(text_of(".toast.error b"), quoted("Не удалось обновить лаунчер"));
                       EXPECT_EQ(text_of(".toast.error .small"),
                                 quoted("Не удалось скачать обновление. Проверьте подключение к интернету и нажмите "
                                        "«Обновить и перезапустить» ещё раз. Подробности: update download failed with "
                                        "HTTP status 500"));
                       ASSERT_TRUE(eventually([] {
                         return page("return document.querySelector('.update-banner button').disabled;") == "false";
                       }));
                       EXPECT_EQ(press("Обновить и перезапустить"), "\"ok\"");
                     }),
            0);
}

}  // namespace
}  // namespace quarvel::platform
