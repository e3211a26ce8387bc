// The application context: everything the desktop shell is built from,
// made once at start-up from constants compiled into the program.
#pragma once

#include "launcher/config/capability.h"
#include "launcher/config/embedded-assets.h"
#include "launcher/config/permission-catalogue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quarvel::launcher {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

struct WindowSettings {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";  // relative to the application's own origin
  double width = 800.0;            // logical pixels
  double height = 600.0;
  double min_width = 0.0;
  double min_height = 0.0;
  bool center = false;
  bool decorations = true;
  bool visible = true;
  Rgba background;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string package_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowSettings main_window;
  std::string content_security_policy;
  nlohmann::json plugins;                                  // plugin name -> its settings
  std::unique_ptr<EmbeddedAssets> assets;                  // never null
  std::span<const unsigned char> default_window_icon_png;  // empty: none
  PackageInfo package;
  // What the shell's permission authority is built from.
  PermissionCatalogue permission_catalogue;
  ResolvedCapability capability;
};

// Builds the context; `icon_png` may be empty (then the context has no
// default window icon). Runs on the configuration thread.
[[nodiscard]] AppContext build_app_context(EmbeddedAssetTable assets, std::span<const unsigned char> icon_png);

// The URL schemes of the links plugin's settings, in order; empty when the
// plugin has no settings.
[[nodiscard]] std::vector<std::string> deep_link_schemes(const nlohmann::json& plugins);

}  // namespace quarvel::launcher
