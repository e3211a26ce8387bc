#include "launcher/platform/tray.h"

#include <libayatana-appindicator/app-indicator.h>

namespace quarvel::platform {

struct Tray::Item {
  Tray* tray;
  std::string id;
  void chosen() const {
    if (tray->on_menu_) tray->on_menu_(id);
  }
};

namespace {

void on_activate(GtkMenuItem*, gpointer data) {
  static_cast<const Tray::Item*>(data)->chosen();
}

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

}  // namespace quarvel::platform
