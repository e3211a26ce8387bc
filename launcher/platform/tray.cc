#include "launcher/platform/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <memory>

namespace quarvel::platform {

struct Tray::Item {
  Tray* tray;
  std::string id;
  void chosen() const {
    if (tray->on_menu_) tray->on_menu_(id);
  }
};

namespace {

void on_activate(GtkMenuItem*, gpointer data) { static_cast<const Tray::Item*>(data)->chosen(); }

}  // namespace

Tray::~Tray() {
  if (indicator_ != nullptr) {
    app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (bus_ != nullptr) g_object_unref(bus_);
}

expected<std::unique_ptr<Tray>, std::string> Tray::create(const TrayOptions& options,
                                                          std::function<void(std::string_view)> on_menu) {
  if (options.icon == nullptr) return unexpected(std::string("icon"));
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_menu_ = std::move(on_menu);

  // The tray host reads the image from a file.
  const auto icon_file = options.icon_folder / (options.id + "-tray-icon.png");
  GError* error = nullptr;
  if (!gdk_pixbuf_save(options.icon, icon_file.c_str(), "png", &error, nullptr)) {
    std::string message = error != nullptr ? error->message : "cannot write the tray icon";
    g_clear_error(&error);
    return unexpected(message);
  }

  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  GtkWidget* activate_target = nullptr;
  for (const auto& entry : options.items) {
    auto item = std::make_unique<Item>(Item{tray.get(), entry.id});
    GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(widget, TRUE);
    g_signal_connect(widget, "activate", G_CALLBACK(on_activate), item.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), widget);
    gtk_widget_show(widget);
    if (entry.id == options.activate_item) activate_target = widget;
    tray->items_.push_back(std::move(item));
  }

  // The icon is named by its absolute path rather than by a name in an icon
  // theme path: libayatana-appindicator 0.5 reads past the end of the search
  // path list in its fallback tray icon when a theme path is set (seen as a
  // crash under AddressSanitizer). Revisit when that library is fixed.
  //
  // That library also asks for the session bus and watches the tray host's
  // name at the same time; should the name's answer come first, it builds its
  // proxy on a bus it does not have yet, and the icon never registers (seen
  // on a loaded machine). The shared bus connection is set up here first, so
  // that the library's own request for it has nothing to wait for; the tray
  // holds it, so that it stays the same connection. Without a session bus
  // the library is left to report that itself, as before.
  tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  AppIndicator* indicator =
      app_indicator_new(options.id.c_str(), icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return unexpected(std::string("cannot create the tray icon"));
  tray->indicator_ = indicator;
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
  if (activate_target != nullptr) app_indicator_set_secondary_activate_target(indicator, activate_target);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// The boolean in a Properties.Get answer; false for anything else.
bool registered_in(GVariant* answer) {
  if (answer == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(answer, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(answer);
  return registered;
}

GVariant* host_question() { return g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"); }

}  // namespace

struct TrayHostWatch::Reading {
  TrayHostWatch* watch;
  unsigned number;
};

TrayHostWatch::TrayHostWatch(std::function<void(bool present)> changed) : changed_(std::move(changed)) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return;  // no session bus: no tray host either
  cancellable_ = g_cancellable_new();
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, kWatcherInterface, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char* sender, const char*, const char*, const char* signal, GVariant*, gpointer data) {
        auto* self = static_cast<TrayHostWatch*>(data);
        if (self->owner_.empty() || sender == nullptr || self->owner_ != sender) return;
        // A host that goes may leave others behind: the watcher knows.
        if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0 ||
            g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
          self->ask();
        }
      },
      this, nullptr);
  // The first answer is waited for, so that a close straight after the start
  // already knows; later ones come as the watcher changes.
  present_ = read_now();
  name_watch_ = g_bus_watch_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char* owner, gpointer data) {
        auto* self = static_cast<TrayHostWatch*>(data);
        self->owner_ = owner;
        self->ask();
      },
      [](GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<TrayHostWatch*>(data);
        self->owner_.clear();
        ++self->readings_;  // an answer still on its way is of a watcher that has gone
        self->set(false);
      },
      this, nullptr);
}

TrayHostWatch::~TrayHostWatch() {
  if (bus_ == nullptr) return;
  g_cancellable_cancel(cancellable_);  // answers still on their way no longer reach this object
  g_bus_unwatch_name(name_watch_);
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

bool TrayHostWatch::read_now() {
  GVariant* owner = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (owner == nullptr) return false;  // no watcher on the bus
  const char* name = nullptr;
  g_variant_get(owner, "(&s)", &name);
  const bool registered = registered_in(
      g_dbus_connection_call_sync(bus_, name, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", host_question(),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  g_variant_unref(owner);
  return registered;
}

// Reads the watcher's IsStatusNotifierHostRegistered; the answer comes later.
void TrayHostWatch::ask() {
  auto* reading = new Reading{this, ++readings_};
  g_dbus_connection_call(
      bus_, owner_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get", host_question(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
      [](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // A watcher that cannot tell counts as one without a host.
        const bool registered = registered_in(answer);
        if (cancelled || reading->number != reading->watch->readings_) return;
        reading->watch->set(registered);
      },
      reading);
}

void TrayHostWatch::set(bool present) {
  if (present == present_) return;
  present_ = present;
  if (changed_) changed_(present);
}

}  // namespace quarvel::platform
