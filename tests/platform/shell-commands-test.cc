// The page's shell commands on a real window under Xvfb with a real window
// manager (openbox, on a display of this test's own so that maximising and
// minimising mean what they mean on a desktop): the permission authority's
// answers, the window, event, opener, autostart, deep-link, process, dialog
// and updater commands.
#include "launcher/config/capability.h"
#include "launcher/config/content-policy.h"
#include "launcher/config/permission-catalogue.h"
#include "launcher/config/plugin-settings.h"
#include "launcher/platform/main-window.h"
#include "launcher/platform/plugin-commands.h"
#include "tests/platform/asset-table.h"
#include "tests/platform/frame-server.h"
#include "tests/platform/gtk-helpers.h"
#include "tests/platform/own-display.h"
#include "tests/support/http-server.h"
#include "tests/support/scoped-env.h"
#include "tests/support/temp-dir.h"
#include "tests/support/update-signer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

// The file chooser brings up parts of the desktop stack whose load-time
// allocations the leak checker can tell apart only with full stacks.
extern "C" const char* __asan_default_options();
// The sanitizer runtime reads this hook as it starts, so defining it here sets full-stack
// unwinding for every test in this binary without any environment variable.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace quarvel::platform {
namespace {

using test::run_js;
using test::spin_until;

// A display of this test's own with openbox managing it, and a stand-in
// default handler for mailto, tel, http and https addresses that appends
// each address it is given to a file, one line each.
class DesktopEnvironment : public ::testing::Environment {
 public:
  // The XDG variables are set before the display starts, so GIO's lookup of default handlers sees
  // only the desktop file and mimeapps.list written below into the temporary folder.
  void SetUp() override {
    const std::filesystem::path data = dir_.path() / "data";
    const std::filesystem::path config = dir_.path() / "config";
    env_.set("XDG_DATA_HOME", data.string());
    env_.set("XDG_CONFIG_HOME", config.string());
    recorded_ = dir_.path() / "opened-urls";
    // One write of a short line: a reader never sees half of it.
    const auto script =
        dir_.write("bin/record-url", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + recorded_.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    // After the loop, types is
    // "x-scheme-handler/mailto;x-scheme-handler/tel;x-scheme-handler/http;x-scheme-handler/https;"
    // and defaults has four lines, each naming quarvel-test-opener.desktop as that scheme's
    // handler.
    std::string types;
    std::string defaults = "[Default Applications]\n";
    for (const char* scheme : {"mailto", "tel", "http", "https"}) {
      types += std::string("x-scheme-handler/") + scheme + ";";
      defaults += std::string("x-scheme-handler/") + scheme + "=quarvel-test-opener.desktop\n";
    }
    // %u in Exec hands the one address to the script as $1, which the script appends to the record
    // file.
    dir_.write(
        "data/applications/quarvel-test-opener.desktop",
        "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + script.string() + " %u\nMimeType=" + types + "\n");
    dir_.write("config/mimeapps.list", defaults);

    // The display starts last, once the handler files and variables are in place for everything
    // that runs on it.
    ASSERT_TRUE(display_.start());
  }
  void TearDown() override { display_.stop(); }
  // The addresses opened so far, in order.
  static std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::istringstream text(test::read_file(recorded_));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  static std::filesystem::path recorded_;

 private:
  test::TempDir dir_;
  test::OwnDisplay display_;
  test::ScopedEnv env_;
};
// The static member is declared without inline, so it needs this one definition outside the class.
std::filesystem::path DesktopEnvironment::recorded_;

// Registered during static initialisation: gtest owns the environment, runs SetUp before the first
// test and TearDown after the last, so every test shares one display and one handler setup.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

class NoHost final : public HostPort {
 public:
  expected<void, std::string> setup(EventSink&) override { return {}; }
  bool start_hidden() override { return false; }
  bool close_to_tray() override { return true; }
  void dispatch(const std::string& command, const nlohmann::json&, CommandReply reply) override {
    reply({true, nlohmann::json("host " + command).dump()});
  }
};

// The page loads only the probe module, so the page itself handles no commands or links.
const std::string kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\">"
    "<script type=\"module\" src=\"/assets/probe.js\"></script></head><body></body></html>";
// The probe collects whatever frames post to the page in window.frameReports and sets probeReady,
// which open() waits for before a test begins.
const std::string kProbe = R"JS(
window.frameReports = [];
window.addEventListener("message", (e) => window.frameReports.push(e.data));
window.probeReady = true;
)JS";

class ShellCommands : public ::testing::Test {
 protected:
  // The endpoint's placeholders are filled from the target set in open(): {"linux", "x86_64",
  // "0.1.0"} turns it into /update/linux-x86_64/0.1.0, the path the updater tests serve.
  void SetUp() override {
    updater_.endpoint = server_.base_url() + "/update/{{target}}-{{arch}}/{{current_version}}";
    updater_.pubkey = test::base64(test::read_file(std::string(QUARVEL_TEST_FIXTURES) + "/updater-test-key.pub"));
    program_ = dir_.write("bin/quarvel", "old program");
    ::chmod(program_.c_str(), 0755);
  }

  // The policy can be widened by a caller; the foreign-frame test appends the frame server's
  // origin so that its iframe may load.
  void open(std::string policy = std::string(launcher::kContentSecurityPolicy)) {
    table_.add("/index.html", kIndex).add("/assets/probe.js", kProbe);
    // The options hold a raw pointer to assets_, which is declared before window_ and so outlives
    // it.
    assets_ = std::make_unique<launcher::EmbeddedAssets>(table_.build());
    MainWindowOptions options;
    options.settings.label = "main";
    options.settings.width = 900;
    options.settings.height = 600;
    options.assets = assets_.get();
    options.policy = std::move(policy);
    options.scheme = "quarvel-cmd";
    options.authority = &authority_;
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->bridge().set_host(&host_);
    // The handler hides the window instead of letting it go; the window test expects window.close
    // to leave the window hidden but still there.
    window_->on_close_request([this] {
      window_->hide();
      return true;
    });

    PluginCommandOptions plugins;
    plugins.authority = &authority_;
    plugins.program = program_;
    plugins.config_home = dir_.path() / "config";
    plugins.updater = updater_;
    plugins.target = {"linux", "x86_64", "0.1.0"};
    // The lambda reads current_link_ at each call, so a test may set the link after open() and
    // still have it answered.
    plugins.current_link = [this] { return current_link_; };
    // Restarting only counts, so process.restart can be checked through restarts_ without ending
    // the test process.
    plugins.restart = [this]() -> expected<void, std::string> {
      ++restarts_;
      return {};
    };
    // Built after window_, which it takes by reference, and destroyed first since it is the last
    // member declared.
    commands_ = std::make_unique<PluginCommands>(*window_, std::move(plugins));
    // Both waits run the main loop until the window is mapped and the probe has run, so every test
    // starts from a shown window with a loaded page.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_->window())); }));
    ASSERT_TRUE(spin_until([&] { return js("return window.probeReady === true;") == "true"; }));
  }

  // The body runs as an async function in the page, which is why call() can use await; the answer
  // comes back as JSON text.
  std::string js(const std::string& body) { return run_js(window_->view(), body); }

  // The answer to a call from the page: its value as JSON, or the refusal text
  // prefixed with "refused: ".
  std::string call(const std::string& key, const std::string& args = "{}") {
    // Refusals are caught and turned into a string, so a refusal arrives as JSON text such as
    // "\"refused: Command app.exit not allowed by ACL\"" and compares like any other answer.
    return js("try { return await window.__QUARVEL_INTERNALS__.invoke('" + key + "', " + args +
              "); } catch (e) { return 'refused: ' + e; }");
  }

  test::TempDir dir_;
  test::HttpServer server_;
  launcher::UpdaterSettings updater_;
  std::filesystem::path program_;
  // One authority, built from the resolved permission catalogue, is handed to both the window and
  // the plugin commands, so both judge calls by the same rules.
  launcher::PermissionAuthority authority_{launcher::resolve_capability(launcher::build_permission_catalogue())};
  NoHost host_;
  test::AssetTable table_;
  std::unique_ptr<launcher::EmbeddedAssets> assets_;
  std::unique_ptr<MainWindow> window_;
  std::optional<std::string> current_link_;
  int restarts_ = 0;
  std::unique_ptr<PluginCommands> commands_;
};

TEST_F(ShellCommands, AuthorityAnswersGrantedRefusedAndUnsupported) {
  open();
  // Four kinds of answer: dotted shell keys the authority refuses; "window:minimize", which is no
  // shell key and reaches NoHost; "menu.new", known but unsupported; and granted queries answered
  // by the shell itself.
  const std::pair<std::string, std::string> cases[] = {
      {"window.destroy", "\"refused: Command window.destroy not allowed by ACL\""},
      {"window.maximize", "\"refused: Command window.maximize not allowed by ACL\""},
      {"window.set_title", "\"refused: Command window.set_title not allowed by ACL\""},
      {"process.exit", "\"refused: Command process.exit not allowed by ACL\""},
      {"dialog.message", "\"refused: Command dialog.message not allowed by ACL\""},
      {"deep-link.register", "\"refused: Command deep-link.register not allowed by ACL\""},
      {"opener.open_path", "\"refused: Command opener.open_path not allowed by ACL\""},
      {"app.exit", "\"refused: Command app.exit not allowed by ACL\""},
      {"window:minimize", "\"host window:minimize\""},  // not a shell key: goes to the host, which refuses it there
      {"menu.new", "\"refused: Command menu.new is not supported on this platform\""},
      {"window.is_maximized", "false"},
      {"deep-link.get_current", "null"},
      {"get_settings", "\"host get_settings\""},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(call(key), expected) << key;

  // Set after open(): the link is read through the current_link lambda, so the next call sees it.
  current_link_ = "quarvel://auth?code=1";
  EXPECT_EQ(call("deep-link.get_current"), "\"quarvel://auth?code=1\"");
  // process.restart answers null and calls the restart callback exactly once.
  EXPECT_EQ(call("process.restart"), "null");
  EXPECT_EQ(restarts_, 1);
}

TEST_F(ShellCommands, ForeignFrameIsRefusedEveryShellCommand) {
  // The frame posts to the window's message channel directly, skipping the page's invoke, once
  // with no secret and once with a 64-character guess. That is 8 commands times 2 tries, each
  // expected to be refused.
  const std::string frame = R"JS(
(async () => {
  const channel = window.webkit.messageHandlers.quarvel;
  const answers = [];
  for (const command of ["window.minimize", "window.close", "event.listen", "opener.open_url", "autostart.enable",
                         "updater.check", "process.restart", "dialog.open"]) {
    for (const secret of [undefined, "0".repeat(64)]) {
      try {
        await channel.postMessage(JSON.stringify({ secret, command, args: { url: "https://example.com/" } }));
        answers.push([command, "answered"]);
      } catch (e) {
        answers.push([command, e.message]);
      }
    }
  }
  window.parent.postMessage(answers, "*");
})();
)JS";
  test::FrameServer server(frame);
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  // The origin is appended to the policy so that the iframe from the frame server may load at all.
  open(std::string(launcher::kContentSecurityPolicy) + " " + origin);
  js("const frame = document.createElement('iframe'); frame.src = '" + origin +
     "/frame'; document.body.append(frame); return 0;");
  // The frame posts its answers in a single message once all 16 tries are done.
  ASSERT_TRUE(spin_until([&] { return js("return window.frameReports.length;") == "1"; }));
  const auto answers = nlohmann::json::parse(js("return window.frameReports[0];"));
  ASSERT_EQ(answers.size(), 16u);
  for (const auto& answer : answers) {
    EXPECT_EQ(answer[1], "Command " + answer[0].get<std::string>() + " not allowed by ACL");
  }
  // The window still visible and no autostart folder show that neither window.close nor
  // autostart.enable from the frame took effect.
  EXPECT_TRUE(window_->is_visible());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config/autostart"));
}

TEST_F(ShellCommands, WindowCommandsDriveTheRealWindow) {
  open();
  // Both toggle commands flip the state. The wait is needed because the window manager applies
  // maximising some time after the call has answered.
  EXPECT_EQ(call("window.toggle_maximize"), "null");
  ASSERT_TRUE(spin_until([&] { return window_->is_maximized(); }));
  EXPECT_EQ(call("window.is_maximized"), "true");
  EXPECT_EQ(call("window.internal_toggle_maximize"), "null");
  ASSERT_TRUE(spin_until([&] { return !window_->is_maximized(); }));
  EXPECT_EQ(call("window.is_maximized"), "false");

  // Minimising is undone by window.show, just as hiding is below.
  EXPECT_EQ(call("window.minimize"), "null");
  ASSERT_TRUE(spin_until([&] { return window_->is_minimized(); }));
  EXPECT_EQ(call("window.show"), "null");
  ASSERT_TRUE(spin_until([&] { return !window_->is_minimized(); }));
  EXPECT_EQ(call("window.set_focus"), "null");

  EXPECT_EQ(call("window.hide"), "null");
  ASSERT_TRUE(spin_until([&] { return !window_->is_visible(); }));
  EXPECT_EQ(call("window.show"), "null");
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_->window())); }));

  // Closing asks the close handling, which here keeps the window in the tray.
  EXPECT_EQ(call("window.close"), "null");
  ASSERT_TRUE(spin_until([&] { return !window_->is_visible(); }));
  EXPECT_NE(window_->window(), nullptr);
}

TEST_F(ShellCommands, EventsReachThePageOnlyWhileListened) {
  open();
  js("window.got = []; window.stop = await window.__QUARVEL_INTERNALS__.listen('ping', (p) => window.got.push(p));"
     "return 0;");
  // Of the three emits, only ping reaches the listener: ping with {n:1} and, through emit_to the
  // window labelled main, ping with 3. So got becomes [{"n":1},3].
  EXPECT_EQ(call("event.emit", "{ event: 'ping', payload: { n: 1 } }"), "null");
  EXPECT_EQ(call("event.emit", "{ event: 'other', payload: 2 }"), "null");
  EXPECT_EQ(call("event.emit_to", "{ target: 'main', event: 'ping', payload: 3 }"), "null");
  ASSERT_TRUE(spin_until([&] { return js("return window.got.length;") == "2"; }));
  EXPECT_EQ(js("return window.got;"), R"([{"n":1},3])");
  // An emit_to naming a label no window has is refused with that label in the text.
  EXPECT_EQ(call("event.emit_to", "{ target: 'other', event: 'ping' }"), "\"refused: no window \\\"other\\\"\"");

  js("await window.__QUARVEL_INTERNALS__.unlisten(window.stop); return 0;");
  // Events reach the page in order: once a later event has arrived, the one
  // sent after unlisten would have too.
  js("window.sentinel = 0; await window.__QUARVEL_INTERNALS__.listen('sentinel', () => { window.sentinel++; });"
     "return 0;");
  // Ping 4 is sent after unlisten; the sentinel sent behind it arrives, so had ping 4 been
  // delivered it would already be counted.
  EXPECT_EQ(call("event.emit", "{ event: 'ping', payload: 4 }"), "null");
  EXPECT_EQ(call("event.emit", "{ event: 'sentinel' }"), "null");
  ASSERT_TRUE(spin_until([&] { return js("return window.sentinel;") == "1"; }));
  // Still two: nothing reached the removed listener.
  EXPECT_EQ(js("return window.got.length;"), "2");
}

TEST_F(ShellCommands, OpenerKeepsToTheUrlScope) {
  open();
  // Refused: a file address, a script address, an https address with a leading space, and an ftp
  // address. Each refusal quotes the address exactly as it was given.
  for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", " https://example.com/", "ftp://x/y"}) {
    EXPECT_EQ(call("opener.open_url", nlohmann::json{{"url", url}}.dump()),
              nlohmann::json("refused: Not allowed to open url " + url).dump());
  }
  // The mailto address, space in its query included, reaches the handler unchanged.
  EXPECT_EQ(call("opener.open_url", R"({ url: "mailto:someone@example.com?subject=a b" })"), "null");
  ASSERT_TRUE(spin_until([] { return !DesktopEnvironment::opened().empty(); }));
  EXPECT_EQ(DesktopEnvironment::opened(), std::vector<std::string>{"mailto:someone@example.com?subject=a b"});
}

TEST_F(ShellCommands, OutsideLinksOpenInTheSystemHandler) {
  open();
  struct Case {
    std::string href;
    std::string target;
    std::string click;  // MouseEvent options
    bool opened;
  };
  // From these cases, an outside link opens in the system handler when the target is _blank in any
  // letter case, or when ctrl or shift is held, and only for http, https, mailto and tel. Alt,
  // meta (even with ctrl), the middle button, a plain click, file and ftp do not open.
  const Case cases[] = {
      {"https://example.com/news?id=1", "_blank", "{}", true},
      {"https://example.com/ctrl", "", "{ ctrlKey: true }", true},
      {"http://example.com/shift", "", "{ shiftKey: true }", true},
      {"mailto:friend@example.com", "_BLANK", "{}", true},
      {"tel:+70000000000", "", "{ ctrlKey: true }", true},
      {"https://example.com/plain", "", "{}", false},
      {"https://example.com/alt", "_blank", "{ altKey: true }", false},
      {"https://example.com/meta", "_blank", "{ metaKey: true, ctrlKey: true }", false},
      {"https://example.com/middle", "_blank", "{ button: 1 }", false},
      {"file:///etc/passwd", "_blank", "{}", false},
      {"ftp://example.com/file", "_blank", "{}", false},
  };
  js("window.links = 0; return 0;");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    // A plain click on an outside link would navigate away: the page stays.
    js("const a = document.createElement('a'); a.href = " + nlohmann::json(c.href).dump() + "; a.target = '" +
       c.target +
       "'; a.textContent = 'link'; document.body.append(a);"
       "const click = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true }, " +
       c.click + ")); a.dispatchEvent(click); a.remove(); return click.defaultPrevented;");
  }
  // The page's own handler goes first: a click it has taken is left alone.
  js("const a = document.createElement('a'); a.href = 'https://example.com/taken'; a.target = '_blank';"
     "a.addEventListener('click', (e) => e.preventDefault()); document.body.append(a); a.click(); a.remove();"
     "return 0;");
  // Five addresses are expected; the page's own taken link is not among them.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    if (c.opened) expected.push_back(c.href);
  }
  // Waiting for at least as many lines as expected lets an extra opening show up as a mismatch
  // below.
  ASSERT_TRUE(spin_until([&] { return DesktopEnvironment::opened().size() >= expected.size(); }));
  // Each opening runs a handler process of its own, so their order is free.
  auto opened = DesktopEnvironment::opened();
  std::sort(opened.begin(), opened.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
  // The probe flag still being there shows that no click navigated the page away.
  EXPECT_EQ(js("return window.probeReady === true;"), "true");
}

// The message box showing `text`, once it is up.
GtkMessageDialog* message_box(const std::string& text) {
  GtkMessageDialog* found = nullptr;
  spin_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
      gchar* shown = nullptr;
      g_object_get(item->data, "text", &shown, nullptr);
      if (shown != nullptr && text == shown) found = GTK_MESSAGE_DIALOG(item->data);
      g_free(shown);
    }
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

// The label of the box's button for `response`; "" when it has none.
std::string button_label(GtkMessageDialog* box, int response) {
  // A response the box has no button for gives null, and so "".
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
  return button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

TEST_F(ShellCommands, AlertAndConfirmAskNativelyAndConfirmAnswersLater) {
  open();
  // alert returns at once even though the box stays open; the box is modal and belongs to the main
  // window.
  EXPECT_EQ(js("return window.alert('Готово') === undefined;"), "true");
  GtkMessageDialog* alert = message_box("Готово");
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(alert)), window_->window());
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(alert)));
  // Buttons in the front end's language, whatever the process's locale.
  EXPECT_EQ(button_label(alert, GTK_RESPONSE_OK), "ОК");
  EXPECT_EQ(button_label(alert, GTK_RESPONSE_CANCEL), "");
  gtk_dialog_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);

  struct Case {
    const char* question;
    int response;
    const char* answer;
  };
  // Closing the box without a button, which is the delete-event response, answers false just as
  // cancel does.
  for (const auto& c : {Case{"Удалить друга?", GTK_RESPONSE_OK, "true"}, Case{"Выйти?", GTK_RESPONSE_CANCEL, "false"},
                        Case{"Закрыть?", GTK_RESPONSE_DELETE_EVENT, "false"}}) {
    SCOPED_TRACE(c.question);
    // The page goes on while the question is open; the answer comes later.
    EXPECT_EQ(js("window.answer = 'pending'; const asked = window.confirm(" + nlohmann::json(c.question).dump() +
                 "); asked.then((v) => { window.answer = v; }); return asked instanceof Promise;"),
              "true");
    GtkMessageDialog* box = message_box(c.question);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(button_label(box, GTK_RESPONSE_OK), "ОК");
    EXPECT_EQ(button_label(box, GTK_RESPONSE_CANCEL), "Отмена");
    // Still pending while the box is open: confirm answers only once the box has been answered.
    EXPECT_EQ(js("return window.answer;"), "\"pending\"");
    gtk_dialog_response(GTK_DIALOG(box), c.response);
    ASSERT_TRUE(spin_until([&] { return js("return window.answer;") != "\"pending\""; }));
    EXPECT_EQ(js("return window.answer;"), c.answer);
  }
}

// A page's text of any length gives a box of bounded text, wrapped even
// where it has no spaces, smaller than the screen; the boxes, like the
// page's own native controls, are dark.
TEST_F(ShellCommands, MessageBoxesBoundAndWrapLongTextsAndAreDark) {
  open();
  // The page is checked to prefer dark before the boxes are compared with it.
  EXPECT_EQ(js("return matchMedia('(prefers-color-scheme: dark)').matches;"), "true");

  GdkRectangle screen{};
  // The primary monitor's work area is the bound every box must stay within.
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  struct Case {
    std::string script;
    std::string shown;
  };
  // "Удалить " is 8 characters and the name 292, making 300, the same cap the first case shows for
  // plain text before the ellipsis.
  std::string name;  // as much of it as fits beside "Удалить "
  for (int i = 0; i < 292; ++i) name += "Ж";
  const Case cases[] = {
      {"window.alert('x'.repeat(1000000))", std::string(300, 'x') + "…"},
      {"window.confirm('Удалить ' + 'Ж'.repeat(1000000) + ' из друзей?')", "Удалить " + name + "…"},
      {"window.alert('строка\\n'.repeat(100000))",
       [] {
         std::string lines;
         // Ten lines of the repeated text, then the ellipsis: the box keeps at most ten lines.
         for (int i = 0; i < 10; ++i) lines += i == 0 ? "строка" : "\nстрока";
         return lines + "…";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    js(c.script + "; return 0;");
    GtkMessageDialog* box = message_box(c.shown);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(box)); }));
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(box), &width, &height);
    EXPECT_LT(width, screen.width);
    EXPECT_LT(height, screen.height);

    // Only with QUARVEL_SCREENSHOT set, and only for the confirm case, is the whole screen saved
    // as a PNG at that path.
    if (const char* shot = std::getenv("QUARVEL_SCREENSHOT");
        shot != nullptr && c.script.find("confirm") != std::string::npos) {
      test::spin_for(1000);  // only for a person to look at: let it paint
      GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, screen.width, screen.height);
      gdk_pixbuf_save(pixels, shot, "png", nullptr, nullptr);
      g_object_unref(pixels);
    }

    // Light text on a dark box.
    GdkRGBA text{};
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(box)), GTK_STATE_FLAG_NORMAL, &text);
    // Relative luminance with the Rec. 709 weights; above 0.5 means light text, as it must be on a
    // dark box.
    EXPECT_GT(0.2126 * text.red + 0.7152 * text.green + 0.0722 * text.blue, 0.5);
    // Each box is answered before the next case, so message_box finds only the new one.
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
  }
}

TEST_F(ShellCommands, AutostartThroughTheBridge) {
  open();
  const auto entry = dir_.path() / "config/autostart";
  EXPECT_EQ(call("autostart.is_enabled"), "false");
  EXPECT_EQ(call("autostart.enable"), "null");
  EXPECT_EQ(call("autostart.is_enabled"), "true");
  ASSERT_TRUE(std::filesystem::is_directory(entry));
  // The first entry in the autostart folder is taken as the entry written by autostart.enable.
  const auto file = std::filesystem::directory_iterator(entry)->path();
  const auto text = test::read_file(file);
  // Both the program path and --minimized are written quoted in the Exec line.
  EXPECT_NE(text.find("Exec=\"" + program_.string() + "\" \"--minimized\"\n"), std::string::npos) << text;
  EXPECT_EQ(call("autostart.disable"), "null");
  EXPECT_EQ(call("autostart.is_enabled"), "false");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ShellCommands, DialogOpensWithTitleAndCancelsToNull) {
  open();
  // A folder chooser is asked for with a title; the page records whether it resolves or is
  // refused.
  js("window.picked = 'pending';"
     "window.__QUARVEL_INTERNALS__.invoke('dialog.open', { directory: true, title: 'Папка для игр' })"
     "  .then((v) => { window.picked = v; }, (e) => { window.picked = 'refused: ' + e; });"
     "return 0;");
  GtkWindow* chooser = nullptr;
  // The chooser is found by its title among the visible top-level windows.
  ASSERT_TRUE(spin_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
      if (title != nullptr && std::string_view(title) == "Папка для игр" && GTK_IS_FILE_CHOOSER(item->data) &&
          gtk_widget_get_visible(GTK_WIDGET(item->data))) {
        chooser = GTK_WINDOW(item->data);
      }
    }
    g_list_free(windows);
    return chooser != nullptr;
  }));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(gtk_window_get_transient_for(chooser), window_->window());
  // Cancelling resolves to null, not to a refusal.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return js("return window.picked;") != "\"pending\""; }));
  EXPECT_EQ(js("return window.picked;"), "null");
}

TEST_F(ShellCommands, UpdaterChecksAndInstallsThroughTheBridge) {
  open();
  const std::string path = "/update/linux-x86_64/0.1.0";
  // Installing before any check is refused: there is nothing found yet to install.
  EXPECT_EQ(call("updater.download_and_install"), "\"refused: no update to install: check for one first\"");
  // The update endpoint answers 204 at first, which check reports as null: no update.
  server_.add_fault(path, test::HttpFault{.status = 204});
  EXPECT_EQ(call("updater.check"), "null");

  const std::string package = "new program";
  const auto signature = test::sign_package(dir_.write("signing/package", package), "0.2.0");
  server_.serve("/packages/quarvel", package);
  // A signed manifest for 0.2.0: check returns its version, the running 0.1.0 as current_version,
  // and the notes as body.
  server_.serve(path, nlohmann::json{{"version", "0.2.0"},
                                     {"url", server_.base_url() + "/packages/quarvel"},
                                     {"signature", test::base64(signature)},
                                     {"notes", "Исправления"},
                                     {"pub_date", "2026-12-01T00:00:00Z"}}
                          .dump());
  const auto found = nlohmann::json::parse(call("updater.check"));
  EXPECT_EQ(found["version"], "0.2.0");
  EXPECT_EQ(found["current_version"], "0.1.0");
  EXPECT_EQ(found["body"], "Исправления");
  // Checking alone leaves the program file as it was; only download_and_install writes the package
  // over it.
  EXPECT_EQ(test::read_file(program_), "old program");
  EXPECT_EQ(call("updater.download_and_install"), "null");
  EXPECT_EQ(test::read_file(program_), package);
  EXPECT_EQ(server_.requests().front().path, path);
}

// The commands take away what a killed earlier start left of a download
// beside the program, and, as the program ends, the package on its way.
TEST_F(ShellCommands, UpdaterLeavesNoPackageBesideTheProgram) {
  // A leftover named like the program with a ".update-" suffix. Building the commands in open()
  // removes it.
  const auto stale = dir_.write("bin/quarvel.update-Xy12ab", "left by a killed start");
  open();
  EXPECT_FALSE(std::filesystem::exists(stale));

  const std::string path = "/update/linux-x86_64/0.1.0";
  const std::string package(1000, 'p');
  const auto signature = test::sign_package(dir_.write("signing/package", package), "0.2.0");
  server_.serve("/packages/quarvel", package);
  // The package comes slowly, 1000 bytes at 20 ms, so the download is still under way when
  // end_downloads runs.
  server_.add_fault("/packages/quarvel", test::HttpFault{.trickle = std::chrono::milliseconds(20)});
  server_.serve(path, nlohmann::json{{"version", "0.2.0"},
                                     {"url", server_.base_url() + "/packages/quarvel"},
                                     {"signature", test::base64(signature)}}
                          .dump());
  EXPECT_EQ(nlohmann::json::parse(call("updater.check"))["version"], "0.2.0");
  js("window.installed = 'pending';"
     "window.__QUARVEL_INTERNALS__.invoke('updater.download_and_install', {})"
     "  .then((v) => { window.installed = v; }, (e) => { window.installed = 'refused: ' + e; });"
     "return 0;");
  const auto beside = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  // Two entries beside the program, the program and the package being written, plus a request to
  // the package, mean the download is in progress.
  ASSERT_TRUE(spin_until([&] {
    const auto requests = server_.requests();
    return beside().size() == 2 && requests.back().path == "/packages/quarvel";
  }));

  // Ending the downloads removes the partial package and fails the pending install with "the
  // program is ending", leaving the old program in place.
  commands_->end_downloads();
  EXPECT_EQ(beside(), std::vector<std::string>{"quarvel"});
  ASSERT_TRUE(spin_until([&] { return js("return window.installed;") != "\"pending\""; }));
  EXPECT_EQ(js("return window.installed;"), "\"refused: update download failed: the program is ending\"");
  EXPECT_EQ(test::read_file(program_), "old program");
}

}  // namespace
}  // namespace quarvel::platform
