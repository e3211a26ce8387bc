// The real window and web view under Xvfb: the asset scheme and its policy,
// the bridge's round trips and refusals, and the window's shape.
#include "launcher/platform/main-window.h"

#include "launcher/commands/call-text.h"
#include "launcher/config/app-context.h"
#include "launcher/config/content-policy.h"
#include "launcher/config/web-assets.h"
#include "launcher/platform/app-host.h"
#include "tests/platform/asset-table.h"
#include "tests/platform/frame-server.h"
#include "tests/platform/gtk-helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel::platform {
namespace {

using test::run_js;
using test::spin_until;

// Runs in a frame of another origin inside the page.
const std::string kFrame = R"JS(
(async () => {
  const report = {};
  try { report.topInternals = typeof window.top.__QUARVEL_INTERNALS__; } catch (e) { report.topInternals = "blocked"; }
  report.ownInternals = typeof window.__QUARVEL_INTERNALS__;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quarvel;
  report.channel = typeof channel;
  for (const secret of [undefined, "0".repeat(64)]) {
    try {
      await channel.postMessage(JSON.stringify({ secret, command: "secret_get", args: { key: "refresh_token" } }));
      report.call = "answered";
    } catch (e) {
      report.call = "refused";
    }
  }
  window.parent.postMessage(report, "*");
})();
)JS";

// A stand-in for the host's dispatcher: the real one answers the fifteen
// commands; these few let the test steer timing and failures.
class TestHost final : public HostPort {
 public:
  expected<void, std::string> setup(EventSink&) override { return {}; }
  bool start_hidden() override { return false; }
  bool close_to_tray() override { return false; }
  void dispatch(const std::string& command, const nlohmann::json& args, CommandReply reply) override {
    {
      std::lock_guard lock(mutex);
      commands.push_back(command);
    }
    if (command == "echo") {
      reply({true, args.dump()});
    } else if (command == "app_info") {
      reply({true, R"({"version":"0.1.0","os":"linux","arch":"x86_64","pinned_key":true})"});
    } else if (command == "later") {
      parked = std::move(reply);
    } else if (command == "now") {
      reply({true, "\"now\""});
      // Answered from another thread after "now" has been answered.
      std::thread([late = std::move(parked)] { late({true, "\"later\""}); }).detach();
    } else if (command == "nesting") {
      const std::string key = launcher::is_too_deep(args["key"]) ? "key too deep" : "key kept";
      reply({true, nlohmann::json(key + ", other " + args["other"].dump()).dump()});
    } else if (command == "fail_text") {
      reply({false, "\"Platform secure storage failure\""});
    } else {
      reply({false, R"({"kind":"other","message":"bad slug"})"});
    }
  }
  std::mutex mutex;
  std::vector<std::string> commands;
  CommandReply parked;
};

const std::string kIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\">"
    "<script>window.inlineRan = true;</script>"
    "<script type=\"module\" src=\"/assets/probe.js\"></script></head>"
    "<body></body></html>";

const std::string kProbe = R"JS(
window.violations = [];
document.addEventListener("securitypolicyviolation", (e) => window.violations.push(e.blockedURI));
window.frameReports = [];
window.addEventListener("message", (e) => window.frameReports.push(e.data));
window.events = [];
const shell = window.__QUARVEL_INTERNALS__;
if (shell) await shell.listen("game-state", (payload) => window.events.push(payload));
window.probeReady = true;
)JS";

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void open(std::string policy) {
    table_.add("/index.html", kIndex).add("/assets/probe.js", kProbe);
    assets_ = std::make_unique<launcher::EmbeddedAssets>(table_.build());
    MainWindowOptions options;
    options.settings = launcher::build_app_context({}, {}).main_window;
    options.assets = assets_.get();
    options.policy = std::move(policy);
    options.scheme = "quarvel-test";
    options.authority = &authority_;
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->bridge().set_host(&host_);
    ASSERT_TRUE(spin_until([&] { return run_js(window_->view(), "return window.probeReady === true;") == "true"; }));
  }

  std::string js(const std::string& body) { return run_js(window_->view(), body); }

  TestHost host_;
  launcher::PermissionAuthority authority_{launcher::resolve_capability(launcher::build_permission_catalogue())};
  test::AssetTable table_;
  std::unique_ptr<launcher::EmbeddedAssets> assets_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(WebViewTest, PolicyBlocksInlineScriptAndPlainHttpBeyondLoopback) {
  open(std::string(launcher::kContentSecurityPolicy));
  test::FrameServer server(kFrame);

  EXPECT_EQ(js("return typeof window.inlineRan;"), "\"undefined\"");
  EXPECT_EQ(js("return await (await fetch('http://127.0.0.1:" + std::to_string(server.port()) + "/ping')).text();"),
            "\"pong\"");
  EXPECT_EQ(js("try { await fetch('http://192.0.2.1/x'); return 'fetched'; } catch (e) { return 'refused'; }"),
            "\"refused\"");
  EXPECT_EQ(js("return window.violations.some((u) => u.includes('192.0.2.1'));"), "true");
  EXPECT_EQ(server.requests.load(), 1);
}

TEST_F(WebViewTest, SchemeServesTypesNosniffPolicyAndFallback) {
  open(std::string(launcher::kContentSecurityPolicy));
  EXPECT_EQ(js("const r = await fetch('/assets/probe.js');"
               "return [r.status, r.headers.get('content-type'), r.headers.get('x-content-type-options')];"),
            R"([200,"text/javascript; charset=utf-8","nosniff"])");
  EXPECT_EQ(js("const r = await fetch('/library');"
               "return [(await r.text()).startsWith('<!doctype html>'), r.headers.get('content-type'),"
               " r.headers.get('content-security-policy').includes(\"script-src 'self' 'sha256-\")];"),
            R"([true,"text/html; charset=utf-8",true])");
}

TEST_F(WebViewTest, BridgeCarriesCommandsAnswersAndEvents) {
  open(std::string(launcher::kContentSecurityPolicy));
  const std::string shell = "const shell = window.__QUARVEL_INTERNALS__;";

  EXPECT_EQ(js(shell + "return await shell.invoke('echo', { slug: 'g', n: [1, 2] });"), R"({"n":[1,2],"slug":"g"})");
  EXPECT_EQ(js(shell + "try { await shell.invoke('fail_text'); } catch (e) { return e; }"),
            "\"Platform secure storage failure\"");
  EXPECT_EQ(js(shell + "try { await shell.invoke('uninstall_game', { slug: 'G' }); } catch (e) { return e; }"),
            R"({"kind":"other","message":"bad slug"})");

  // An answer that comes later from another thread does not hold back a
  // command sent after it.
  EXPECT_EQ(js(shell + "const order = [];"
                       "await Promise.all([shell.invoke('later').then((v) => order.push(v)),"
                       "                   shell.invoke('now').then((v) => order.push(v))]);"
                       "return order;"),
            R"(["now","later"])");

  // The second "game-state" is the sentinel: a "deep-link" wrongly delivered
  // to the page's "game-state" listener would have come before it.
  std::thread([&] {
    window_->bridge().emit("game-state", R"({"slug":"g","running":false,"exit_code":null,"play_seconds":3})");
    window_->bridge().emit("deep-link", R"("quarvel://auth?code=1")");
    window_->bridge().emit("game-state", R"({"slug":"h","running":true,"exit_code":null,"play_seconds":0})");
  }).join();
  ASSERT_TRUE(spin_until([&] { return js("return window.events.at(-1)?.slug;") == "\"h\""; }));
  EXPECT_EQ(js("return window.events;"), R"([{"slug":"g","running":false,"exit_code":null,"play_seconds":3},)"
                                         R"({"slug":"h","running":true,"exit_code":null,"play_seconds":0}])");

  // A new page load gets a new secret and keeps working.
  webkit_web_view_reload(window_->view());
  ASSERT_TRUE(spin_until([&] { return js("return window.probeReady === true;") == "true"; }));
  EXPECT_EQ(js(shell + "return await shell.invoke('echo', {});"), "{}");
}

// A command that answers after its page has gone: the page reloaded, or the
// whole window closed. The answer comes from another thread, as a worker's
// does, and is dropped without harm; a new page goes on working.
TEST_F(WebViewTest, AnswerAfterItsPageIsGone) {
  open(std::string(launcher::kContentSecurityPolicy));
  const auto parked_count = [&] {
    std::lock_guard lock(host_.mutex);
    return std::count(host_.commands.begin(), host_.commands.end(), "later");
  };
  const auto park = [&](long count) {
    js("window.__QUARVEL_INTERNALS__.invoke('later').then(() => {}, () => {}); return 0;");
    return spin_until([&] { return parked_count() == count; });
  };
  const auto answer_from_a_worker = [&] {
    std::thread([late = std::move(host_.parked)] { late({true, "\"later\""}); }).join();
    // Whatever the answer queued for the main thread runs now.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  };

  ASSERT_TRUE(park(1));
  webkit_web_view_reload(window_->view());
  ASSERT_TRUE(spin_until([&] { return js("return window.probeReady === true;") == "true"; }));
  answer_from_a_worker();
  EXPECT_EQ(js("return await window.__QUARVEL_INTERNALS__.invoke('echo', { n: 1 });"), R"({"n":1})");

  ASSERT_TRUE(park(2));
  window_.reset();
  answer_from_a_worker();
}

// The release of a JavaScriptCore context whose last holder is this program
// ends its virtual machine here, as a page call's reply does when it answers
// after WebKit has let go of the context that carried the call (about ten
// seconds after its last use). JavaScriptCore is built without run-time type
// information: its objects must never reach code of this program that the
// vptr check instruments.
TEST(ScriptContext, EndsItsVirtualMachineWhenThisProgramReleasesIt) {
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((n) => n * 2).join()", -1);
  char* text = jsc_value_to_string(value);
  EXPECT_STREQ(text, "2,4,6");
  g_free(text);
  g_object_unref(value);
  g_object_unref(context);
}

// Nesting of 100,000 levels once overflowed the host's stack while it copied
// the parsed call.
TEST_F(WebViewTest, BridgeBoundsTheNestingOfACall) {
  open(std::string(launcher::kContentSecurityPolicy));
  const std::string deep =
      "const shell = window.__QUARVEL_INTERNALS__;"
      "let deep = []; for (let i = 0; i < 40000; i++) deep = [deep];";
  EXPECT_EQ(js(deep + "return await shell.invoke('nesting', { key: deep, other: [[1]] });"),
            R"("key too deep, other [[1]]")");
  EXPECT_EQ(
      js(deep + "try { await shell.invoke('event.emit', { event: 'x', payload: deep }); } catch (e) { return e; }"),
      R"("invalid args `payload` for command `event.emit`: recursion limit exceeded")");
}

TEST_F(WebViewTest, BridgeRefusesForeignFramesAndWrongSecrets) {
  test::FrameServer server(kFrame);
  const std::string frame_origin = "http://127.0.0.1:" + std::to_string(server.port());
  open(std::string(launcher::kContentSecurityPolicy) + " " + frame_origin);
  js("const frame = document.createElement('iframe'); frame.src = '" + frame_origin +
     "/frame'; document.body.append(frame); return 0;");
  ASSERT_TRUE(spin_until([&] { return js("return window.frameReports.length;") == "1"; }))
      << js("return window.violations;");
  EXPECT_EQ(js("return window.frameReports[0];"),
            R"({"topInternals":"blocked","ownInternals":"undefined","channel":"object","call":"refused"})");

  const std::string post =
      "const channel = window.webkit.messageHandlers.quarvel;"
      "try { await channel.postMessage(";
  EXPECT_EQ(js(post + "JSON.stringify({ secret: 'f'.repeat(64), command: 'echo', args: {} })); return 'answered'; }"
                      " catch (e) { return 'refused'; }"),
            "\"refused\"");
  EXPECT_EQ(
      js(post + "JSON.stringify({ command: 'echo', args: {} })); return 'answered'; } catch (e) { return 'refused'; }"),
      "\"refused\"");
  EXPECT_EQ(js(post + "{ command: 'echo' }); return 'answered'; } catch (e) { return 'refused'; }"), "\"refused\"");

  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.commands, std::vector<std::string>{});
}

// The navigations a view is asked to decide on, and those that its window's
// own handler let through (it stops the emission where it refuses one).
class NavigationDecisions {
 public:
  explicit NavigationDecisions(WebKitWebView* view)
      : view_(view),
        signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
        // An emission hook runs before every handler of the signal.
        hook_(g_signal_add_emission_hook(signal_, 0, &NavigationDecisions::asked, this, nullptr)),
        handler_(g_signal_connect(view, "decide-policy", G_CALLBACK(&NavigationDecisions::passed), this)) {}
  ~NavigationDecisions() {
    g_signal_remove_emission_hook(signal_, hook_);
    g_signal_handler_disconnect(view_, handler_);
  }
  NavigationDecisions(const NavigationDecisions&) = delete;
  NavigationDecisions& operator=(const NavigationDecisions&) = delete;

  std::vector<std::string> asked_for;
  std::vector<std::string> let_through;

 private:
  static std::string uri_of(WebKitPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  }
  static gboolean asked(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* self = static_cast<NavigationDecisions*>(data);
    if (g_value_get_object(&params[0]) == self->view_ &&
        g_value_get_enum(&params[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      self->asked_for.push_back(uri_of(WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]))));
    }
    return TRUE;
  }
  static gboolean passed(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      static_cast<NavigationDecisions*>(data)->let_through.push_back(uri_of(decision));
    }
    return FALSE;
  }

  WebKitWebView* view_;
  guint signal_;
  gulong hook_;
  gulong handler_;
};

TEST_F(WebViewTest, TopLevelNavigationAwayIsRefused) {
  open(std::string(launcher::kContentSecurityPolicy));
  const std::string origin = window_->origin() + "/";
  // Another site, and an address that starts as the application's origin
  // does but names another host.
  for (const std::string& target : {std::string("https://example.com/"), window_->origin() + "evil/index.html"}) {
    SCOPED_TRACE(target);
    NavigationDecisions decisions(window_->view());
    js("window.location.href = '" + target + "'; return 0;");
    // Once the view has asked, the window has answered: within the same emission.
    ASSERT_TRUE(spin_until([&] { return !decisions.asked_for.empty(); }));
    EXPECT_EQ(decisions.asked_for, std::vector<std::string>{target});
    EXPECT_EQ(decisions.let_through, std::vector<std::string>{});
    EXPECT_EQ(std::string(webkit_web_view_get_uri(window_->view())).rfind(origin, 0), 0u);
    EXPECT_EQ(js("return window.probeReady === true;"), "true");
  }
}

// A bridge that comes to a page already on show has accepted no secret yet;
// the page's next document gets one. An empty secret is refused both times.
TEST_F(WebViewTest, BridgeRefusesAnEmptySecretBeforeAndAfterThePageHasOne) {
  // A scheme of the test's own serves the page, as the application's scheme
  // serves its pages.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "quarvel-bare",
      [](WebKitURISchemeRequest* request, gpointer) {
        static constexpr std::string_view kPage = "<!doctype html><body></body>";
        GInputStream* page = g_memory_input_stream_new_from_data(kPage.data(), kPage.size(), nullptr);
        webkit_uri_scheme_request_finish(request, page, kPage.size(), "text/html");
        g_object_unref(page);
      },
      nullptr, nullptr);
  const std::string origin = "quarvel-bare://localhost";
  const auto load = [&](WebKitWebView* view) {
    webkit_web_view_load_uri(view, (origin + "/index.html").c_str());
    return spin_until([&] {
      return !webkit_web_view_is_loading(view) &&
             run_js(view, "return window.location.href;") == "\"" + origin + "/index.html\"";
    });
  };
  const std::string empty_secret =
      "try { await window.webkit.messageHandlers.quarvel.postMessage("
      "JSON.stringify({ secret: '', command: 'echo', args: {} })); return 'answered'; }"
      " catch (e) { return 'refused'; }";

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  ASSERT_TRUE(load(view));
  {
    Bridge bridge(view, webkit_web_view_get_user_content_manager(view), origin);
    bridge.set_host(&host_);
    EXPECT_EQ(run_js(view, "return typeof window.webkit.messageHandlers.quarvel;"), "\"object\"");
    EXPECT_EQ(run_js(view, empty_secret), "\"refused\"") << "before the page has a secret";

    ASSERT_TRUE(load(view));
    EXPECT_EQ(run_js(view, "return await window.__QUARVEL_INTERNALS__.invoke('echo', { n: 1 });"), R"({"n":1})");
    EXPECT_EQ(run_js(view, empty_secret), "\"refused\"") << "after the page has its secret";
  }
  gtk_widget_destroy(window);
  g_object_unref(context);
  std::lock_guard lock(host_.mutex);
  EXPECT_EQ(host_.commands, std::vector<std::string>{"echo"});
}

// The real front end, answered by the real host, in the window that the
// application context describes.
TEST(MainWindowShape, FramelessCentredWithMinimumSize) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto context = launcher::build_app_context(launcher::web_asset_table(), launcher::default_window_icon_png());
  AppHost host({"quarvel"});
  MainWindowOptions options;
  options.settings = context.main_window;
  options.assets = context.assets.get();
  options.policy = context.content_security_policy;
  options.scheme = "quarvel-shape";
  options.icon_png = context.default_window_icon_png;
  launcher::PermissionAuthority authority(std::move(context.capability));
  options.authority = &authority;
  MainWindow window(std::move(options));
  ASSERT_TRUE(host.setup(window.bridge()));
  window.bridge().set_host(&host);

  GtkWindow* gtk = window.window();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
  ASSERT_TRUE(spin_until(
      [&] { return run_js(window.view(), "return document.body.innerText;").find("QUARVEL") != std::string::npos; }));

  EXPECT_STREQ(gtk_window_get_title(gtk), "Quarvel");
  EXPECT_FALSE(gtk_window_get_decorated(gtk));
  EXPECT_NE(window.icon(), nullptr);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(gtk, &width, &height);
  EXPECT_EQ(width, 1320);
  EXPECT_EQ(height, 820);
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(gtk)), &x, &y);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  EXPECT_EQ(x, (screen.width - 1320) / 2);
  EXPECT_EQ(y, (screen.height - 820) / 2);

  if (const char* shot = std::getenv("QUARVEL_SCREENSHOT")) {
    test::spin_for(1500);
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, screen.width, screen.height);
    gdk_pixbuf_save(pixels, shot, "png", nullptr, nullptr);
    g_object_unref(pixels);
  }

  // The size that the window system settles on once it has taken the request.
  gtk_window_resize(gtk, 100, 100);
  ASSERT_TRUE(spin_until([&] {
    gtk_window_get_size(gtk, &width, &height);
    return width != 1320 || height != 820;
  }));
  EXPECT_EQ(width, 1040);
  EXPECT_EQ(height, 660);

  // Dragging needs the primary button held from a press on the page.
  EXPECT_EQ(run_js(window.view(),
                   "try { await window.__QUARVEL_INTERNALS__.invoke('window.start_dragging'); return 'moved'; }"
                   " catch (e) { return e; }"),
            "\"no pointer press to drag with\"");
}

}  // namespace
}  // namespace quarvel::platform
