/*
 * Builds the application's top-level GTK window around a WebKit view: a fresh web context with the
 * asset scheme registered, a content manager shared with the Bridge, and settings chosen from the
 * options and from whether a GPU render node exists. The bridge gets the window's own shell
 * commands (minimise, maximise, drag, visibility queries), which act through the same methods the
 * host calls. GTK signals drive the rest: edge presses and motion give undecorated resizing, the
 * last plain press is kept for a later drag command, and the policy and load handlers keep the
 * page on the application's origin or the frame-src origins. Once the window is destroyed, window_
 * is null and the window methods do nothing.
 */
#include "launcher/platform/main-window.h"

#include "launcher/platform/asset-scheme.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace quarvel::platform {
namespace {

// Width in pixels of the band along the window's edges that resizes it.
constexpr int kResizeBand = 6;

// The origins of the policy's frame-src directive, each with a trailing '/'.
std::vector<std::string> frame_origins(std::string_view policy) {
  // Reads only the first "frame-src " and stops at the next ';'. For "frame-src A 'self'; img-src
  // B", where A holds "://", the result is just A + "/"; 'self' and B are skipped. The trailing
  // '/' makes the prefix test in may_navigate match paths under that origin and not a longer host
  // that merely starts with the same text.
  std::vector<std::string> origins;
  constexpr std::string_view kDirective = "frame-src ";
  auto start = policy.find(kDirective);
  if (start == std::string_view::npos) return origins;
  auto sources = policy.substr(start + kDirective.size());
  sources = sources.substr(0, sources.find(';'));
  while (!sources.empty()) {
    const auto end = std::min(sources.find(' '), sources.size());
    const auto source = sources.substr(0, end);
    if (source.find("://") != std::string_view::npos) origins.push_back(std::string(source) + "/");
    // Drops the source and its space; the min keeps the last source from stepping past the end. A
    // doubled space yields an empty source, which has no "://" and is skipped.
    sources.remove_prefix(std::min(end + 1, sources.size()));
  }
  return origins;
}

// Whether the machine has a GPU that WebKit's GL compositing can use. Without
// one, Mesa rasterises every composited frame in software, which costs several
// times the CPU and about 100 MiB more than WebKit's own painting.
bool has_gpu_render_node() {
  // A missing /dev/dri, or one without a renderD node, counts as no GPU, and the constructor then
  // turns on software rendering.
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) found = true;
  }
  g_dir_close(dir);
  return found;
}

GdkPixbuf* load_icon(std::span<const unsigned char> png) {
  // An empty icon, or PNG bytes that fail to decode, give null, and the window keeps its default
  // icon.
  if (png.empty()) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  return pixbuf;
}

// The window edge under the pointer, when it is within the resize band.
bool edge_at(GtkWindow* window, double x, double y, GdkWindowEdge& edge) {
  // Measured against the window's current size. With a width of 800, x = 797 is at or past 794, so
  // it is on the right edge; with y = 2 it is also on the top one, which gives NORTH_EAST. Corners
  // are tested before single edges, so a point in two bands picks the corner.
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const bool left = x < kResizeBand;
  const bool right = x >= width - kResizeBand;
  const bool top = y < kResizeBand;
  const bool bottom = y >= height - kResizeBand;
  if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top) edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left) edge = GDK_WINDOW_EDGE_WEST;
  else if (right) edge = GDK_WINDOW_EDGE_EAST;
  else return false;
  return true;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
  }
  return "default";
}

bool resizable_now(GtkWindow* window) {
  // An unrealised window has no GdkWindow and is not resizable. Maximised and fullscreen windows
  // are excluded too, so presses at their edges go straight to the page.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) return false;
  const auto state = gdk_window_get_state(gdk);
  return (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) == 0;
}

}  // namespace

MainWindow::MainWindow(MainWindowOptions options)
    : options_(std::move(options)), frame_origins_(frame_origins(options_.policy)) {
  const auto& settings = options_.settings;

  // Decided once, before any WebKit object exists, because both the environment switch and the
  // acceleration policy below depend on it.
  const bool software_rendering = !has_gpu_render_node();
  if (software_rendering) {
    // Without a GPU the DMA-BUF renderer still presents every frame through
    // software GL in this process. WebKit reads this switch only from the
    // environment, before its first context; a user's own value stays.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  // The launcher is dark: GTK's own boxes and choosers and the web view's
  // native popups (select lists, spin buttons) take the theme's dark variant.
  if (GtkSettings* gtk = gtk_settings_get_default())
    g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The asset scheme is registered on this context before the view exists, so the load at the end
  // of the constructor can already resolve the scheme's URLs.
  context_ = webkit_web_context_new();
  register_asset_scheme(context_, options_.scheme, *options_.assets, options_.policy);
  content_ = webkit_user_content_manager_new();

  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings, options_.developer_tools);
  webkit_settings_set_javascript_can_access_clipboard(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
  if (software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content_,
                                       "settings", web_settings, nullptr));
  // The view was given the settings at construction, so this reference is no longer needed here.
  g_object_unref(web_settings);
  // The view starts floating. Sinking it gives this object its own reference, so the view survives
  // its removal when the window is destroyed and is released in the destructor.
  g_object_ref_sink(view_);

  // Channels arrive as 0–255 and GdkRGBA takes 0–1, so 128 becomes about 0.502.
  const GdkRGBA background{settings.background.red / 255.0, settings.background.green / 255.0,
                           settings.background.blue / 255.0, settings.background.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);

  // Created before the page load below, as the bridge requires, and before add_window_commands,
  // which registers commands on it.
  bridge_ = std::make_unique<Bridge>(view_, content_, origin());
  bridge_->set_authority(options_.authority, settings.label);
  add_window_commands();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK owns top-level windows. This extra reference keeps window_ valid until on_destroy or the
  // destructor drops it.
  g_object_ref(window_);
  gtk_window_set_title(window_, settings.title.c_str());
  gtk_window_set_decorated(window_, settings.decorations ? TRUE : FALSE);
  gtk_window_set_default_size(window_, static_cast<int>(settings.width), static_cast<int>(settings.height));
  // Hints are set only when some minimum is given; a zero on one side sets no floor there.
  if (settings.min_width > 0 || settings.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(settings.min_width);
    hints.min_height = static_cast<int>(settings.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (settings.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // Shown before the page paints.
  const auto& color = settings.background;
  const std::string rgb = std::to_string(color.red) + "," + std::to_string(color.green) + "," +
                          std::to_string(color.blue);
  // Alpha as CSS text with three decimals. For 128: 128*1000/255 = 501, 1000+501 = 1501, and
  // dropping the leading 1 leaves "0.501". The added 1000 keeps leading zeros, so 5 gives "0.019"
  // rather than "0.19"; 255 is written as "1".
  const std::string alpha = color.alpha == 255 ? "1" : "0." + std::to_string(1000 + color.alpha * 1000 / 255).substr(1);
  const std::string css = "window { background-color: rgba(" + rgb + "," + alpha + "); }";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
  icon_ = load_icon(options_.icon_png);
  if (icon_ != nullptr) gtk_window_set_icon(window_, icon_);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view must deliver motion and press events for the resize and drag handlers to see them.
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  // Every handler gets this as its data, which is what the disconnects by data in on_destroy and
  // the destructor rely on.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  // The start page is settings.url under the application's origin, loaded only after the bridge
  // and every signal handler are in place.
  const std::string url = origin() + "/" + settings.url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  // A window not marked visible stays unmapped here; show or show_minimized maps it later.
  if (settings.visible) gtk_window_present(window_);
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    // Handlers go first, so destroying the window below does not run on_destroy, which would drop
    // window_'s reference a second time and call closed_handler_. The bridge goes next, while the
    // view and content manager it was given still exist.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
  }
  bridge_.reset();
  if (window_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  // The view, content manager and context are released only after the window, which held the view
  // as its child.
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(context_);
  if (icon_ != nullptr) g_object_unref(icon_);
  if (last_press_ != nullptr) gdk_event_free(last_press_);
}

void MainWindow::show() {
  if (window_ == nullptr) return;
  // Deiconifying first lets show bring back a minimised window as well as a hidden one.
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::hide() {
  if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
}

GdkWindowState MainWindow::window_state() const {
  GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

void MainWindow::minimize() {
  if (window_ != nullptr) gtk_window_iconify(window_);
}

void MainWindow::show_minimized() {
  if (window_ == nullptr) return;
  gtk_window_iconify(window_);  // before it maps, the window appears minimised
  gtk_widget_show(GTK_WIDGET(window_));
}

void MainWindow::toggle_maximize() {
  if (window_ == nullptr) return;
  if (is_maximized()) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

bool MainWindow::is_maximized() const { return (window_state() & GDK_WINDOW_STATE_MAXIMIZED) != 0; }

bool MainWindow::is_minimized() const { return (window_state() & GDK_WINDOW_STATE_ICONIFIED) != 0; }

bool MainWindow::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); }

void MainWindow::focus() {
  if (window_ != nullptr) gtk_window_present(window_);
}

void MainWindow::request_close() {
  if (window_ != nullptr) gtk_window_close(window_);
}

void MainWindow::add_window_commands() {
  // Each plain action replies success with the JSON text null. The commands capture this; the
  // destructor resets the bridge before the rest of the window is torn down.
  const auto simple = [this](std::string key, void (MainWindow::*action)()) {
    bridge_->add_shell_command(std::move(key), [this, action](const nlohmann::json&, CommandReply reply) {
      (this->*action)();
      reply({true, "null"});
    });
  };
  simple("window.minimize", &MainWindow::minimize);
  simple("window.toggle_maximize", &MainWindow::toggle_maximize);
  // Runs the same toggle under a second key, and like every key here it still needs the
  // authority's grant.
  simple("window.internal_toggle_maximize", &MainWindow::toggle_maximize);
  simple("window.close", &MainWindow::request_close);
  simple("window.show", &MainWindow::show);
  simple("window.hide", &MainWindow::hide);
  simple("window.set_focus", &MainWindow::focus);
  const auto query = [this](std::string key, bool (MainWindow::*test)() const) {
    bridge_->add_shell_command(std::move(key), [this, test](const nlohmann::json&, CommandReply reply) {
      // Queries answer with the JSON text true or false.
      reply({true, (this->*test)() ? "true" : "false"});
    });
  };
  query("window.is_maximized", &MainWindow::is_maximized);
  query("window.is_minimized", &MainWindow::is_minimized);
  query("window.is_visible", &MainWindow::is_visible);
  bridge_->add_shell_command("window.start_dragging", [this](const nlohmann::json&, CommandReply reply) {
    auto started = start_dragging();
    // A refused drag answers failure with its reason as a JSON string.
    reply(started ? CommandAnswer{true, "null"} : CommandAnswer{false, nlohmann::json(started.error()).dump()});
  });
}

expected<void, std::string> MainWindow::start_dragging() {
  // The drag is built from the last plain press on the view, because the command only arrives
  // after the page has handled that press. With no press recorded, or the window gone, nothing
  // starts.
  if (window_ == nullptr || last_press_ == nullptr) return unexpected(std::string("no pointer press to drag with"));
  const auto* press = reinterpret_cast<const GdkEventButton*>(last_press_);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(view_));
  GdkModifierType mask{};
  if (press->device == nullptr || gdk == nullptr) return unexpected(std::string("no pointer device"));
  // The stored press is usable only while the primary button is still held. A press already
  // released when the command arrives is therefore refused.
  gdk_device_get_state(press->device, gdk, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return unexpected(std::string("the primary button is not pressed"));
  // The stored button, root coordinates and timestamp let the move start from where the press
  // happened.
  gtk_window_begin_move_drag(window_, static_cast<int>(press->button), static_cast<int>(press->x_root),
                             static_cast<int>(press->y_root), press->time);
  return {};
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // TRUE keeps the window open. With no close handler, or one that returns false, GTK goes on to
  // destroy the window, and on_destroy runs.
  return self->close_handler_ && self->close_handler_() ? TRUE : FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // After this, window_ is null, so the destructor skips the window's teardown and the window
  // methods return at once. closed_handler_ runs last, with the object already in that state.
  g_signal_handlers_disconnect_by_data(self->window_, self);
  g_signal_handlers_disconnect_by_data(self->view_, self);
  g_object_unref(self->window_);
  self->window_ = nullptr;
  if (self->closed_handler_) self->closed_handler_();
}

gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Double and triple clicks arrive as their own event types, and they are neither used for
  // resizing nor stored.
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  GdkWindowEdge edge{};
  // A primary press inside the 6-pixel edge band of a resizable window starts a resize and is
  // consumed, so the page never sees it.
  if (event->button == 1 && resizable_now(self->window_) && edge_at(self->window_, event->x, event->y, edge)) {
    gtk_window_begin_resize_drag(self->window_, edge, static_cast<int>(event->button), static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
  }
  if (self->last_press_ != nullptr) gdk_event_free(self->last_press_);
  // Every other single press is copied, replacing the previous copy, and still goes on to the
  // page.
  self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

gboolean MainWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  GdkWindowEdge edge{};
  // The cursor changes only inside the edge band of a resizable window; the event always goes on
  // to the page.
  if (!resizable_now(self->window_) || !edge_at(self->window_, event->x, event->y, edge)) return FALSE;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // A cursor name the theme lacks gives null, and setting null falls back to the parent window's
  // cursor.
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(edge));
  gdk_window_set_cursor(gdk, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
  return FALSE;
}

bool MainWindow::may_navigate(const char* uri) const {
  // Allowed: the application's own URIs, the two blank frame documents, and anything under a
  // frame-src origin. A null URI is refused.
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  if (bridge_->is_app_uri(text) || text == "about:blank" || text == "about:srcdoc") return true;
  for (const auto& origin : frame_origins_) {
    if (text.substr(0, origin.size()) == origin) return true;
  }
  return false;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Requests to open new windows are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // FALSE leaves the default decision to WebKit; a refused navigation is ignored and reported as
  // handled.
  if (self->may_navigate(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The policy decision above cannot tell the top frame from an embedded one,
// so a top-level load that leaves the application's origin is stopped here.
void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Only the start of a load is checked, and a null URI is let through.
  if (event != WEBKIT_LOAD_STARTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && !self->bridge_->is_app_uri(uri)) webkit_web_view_stop_loading(view);
}

}  // namespace quarvel::platform
