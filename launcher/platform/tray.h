// The tray icon (StatusNotifier through Ayatana AppIndicator) with its menu,
// and whether a tray host shows it.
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
  std::string activate_item;  // item chosen by the tray host's activation (middle click)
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

// Whether the desktop shows tray icons: the session bus's StatusNotifier
// watcher tells whether a tray host has registered with it, and signals when
// one registers or goes. Without a watcher on the bus, or without a session
// bus, no host shows the icon.
class TrayHostWatch {
 public:
  // Main thread. Asks the watcher and waits for its answer; from then on
  // `changed` is called on the main thread whenever present() changes.
  explicit TrayHostWatch(std::function<void(bool present)> changed);
  ~TrayHostWatch();
  TrayHostWatch(const TrayHostWatch&) = delete;
  TrayHostWatch& operator=(const TrayHostWatch&) = delete;

  [[nodiscard]] bool present() const { return present_; }

 private:
  struct Reading;

  [[nodiscard]] bool read_now();
  void ask();
  void set(bool present);

  std::function<void(bool)> changed_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  unsigned name_watch_ = 0;
  unsigned subscription_ = 0;
  std::string owner_;      // the watcher's unique bus name; empty while there is none
  unsigned readings_ = 0;  // only the latest reading counts
  bool present_ = false;
};

}  // namespace quarvel::platform
