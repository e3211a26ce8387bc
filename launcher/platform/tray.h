// The tray icon (StatusNotifier through Ayatana AppIndicator) with its menu.
#pragma once

#include "core/result.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::platform {

struct TrayItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  GdkPixbuf* icon = nullptr;          // required
  std::filesystem::path icon_folder;  // where the icon's image file is written for the tray host
  std::vector<TrayItem> items;
  std::string activate_item;          // item chosen by the tray host's activation (middle click)
};

class Tray {
 public:
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Main thread. `on_menu` gets the chosen item's id on the main thread.
  [[nodiscard]] static expected<std::unique_ptr<Tray>, std::string> create(
      const TrayOptions& options, std::function<void(std::string_view id)> on_menu);

  struct Item;

 private:
  Tray() = default;
  void* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
  std::function<void(std::string_view)> on_menu_;
};

}  // namespace quarvel::platform
