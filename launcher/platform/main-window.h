// The application's one window: a frameless GTK window holding the web view
// that shows the embedded front end. The page controls it through the
// shell's "window.*" commands (minimise, maximise, close, drag...); its edges
// resize it.
#pragma once

#include "core/result.h"
#include "launcher/config/app-context.h"
#include "launcher/platform/bridge.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quarvel::platform {

struct MainWindowOptions {
  launcher::WindowSettings settings;
  const launcher::EmbeddedAssets* assets = nullptr;  // must outlive the window
  std::string policy;
  std::string scheme;                       // origin is "<scheme>://localhost"
  std::span<const unsigned char> icon_png;  // may be empty
  bool developer_tools = false;
  // Grants the page's shell commands; null refuses them all. Must outlive the window.
  const launcher::PermissionAuthority* authority = nullptr;
};

class MainWindow {
 public:
  // Main thread, after gtk_init. The window is shown when the settings say
  // visible; the page starts loading at once.
  explicit MainWindow(MainWindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  [[nodiscard]] GtkWindow* window() const { return window_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] Bridge& bridge() { return *bridge_; }
  [[nodiscard]] const std::string& label() const { return options_.settings.label; }
  [[nodiscard]] std::string origin() const { return options_.scheme + "://localhost"; }
  [[nodiscard]] GdkPixbuf* icon() const { return icon_; }  // null without an icon

  // Leaves the minimised state, shows, takes the focus.
  void show();
  void hide();
  void minimize();
  // Shows a hidden window minimised.
  void show_minimized();
  void toggle_maximize();
  [[nodiscard]] bool is_maximized() const;
  [[nodiscard]] bool is_minimized() const;
  [[nodiscard]] bool is_visible() const;
  void focus();
  // Asks the window to close, as the title bar's close button does: the
  // close-request handler decides whether it hides or closes.
  void request_close();

  // Called on the main thread for a close request; returning true keeps the
  // window (the close is cancelled). Without a handler the window closes.
  void on_close_request(std::function<bool()> handler) { close_handler_ = std::move(handler); }
  // Called once the window has been destroyed by a close.
  void on_closed(std::function<void()> handler) { closed_handler_ = std::move(handler); }

  // Starts a move by the pointer; only while the primary button is still down
  // from the press that the view saw last.
  [[nodiscard]] expected<void, std::string> start_dragging();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

  [[nodiscard]] bool may_navigate(const char* uri) const;
  [[nodiscard]] GdkWindowState window_state() const;
  void add_window_commands();

  MainWindowOptions options_;
  std::vector<std::string> frame_origins_;  // frames may show only these; the top frame only our origin
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  GdkEvent* last_press_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
  std::function<bool()> close_handler_;
  std::function<void()> closed_handler_;
};

}  // namespace quarvel::platform
