/*
 * Fills the desktop shell's context from build constants and fixed window values. The plugin
 * settings, embedded assets, icon and permission catalogue are gathered here, and the resolved
 * capability is computed from that catalogue. `deep_link_schemes` later reads the link schemes
 * back out of the plugin JSON built here.
 */
#include "launcher/config/app-context.h"

#include "launcher/config/content-policy.h"
#include "launcher/config/plugin-settings.h"
#include "quarvel/build-config.h"

namespace quarvel::launcher {

AppContext build_app_context(EmbeddedAssetTable assets, std::span<const unsigned char> icon_png) {
  AppContext context;
  context.product_name = "Quarvel";
  context.version = build::kVersion;
  context.identifier = build::kAppIdentifier;

  auto& window = context.main_window;
  window.title = "Quarvel";
  window.width = 1320.0;
  window.height = 820.0;
  window.min_width = 1040.0;
  window.min_height = 660.0;
  window.center = true;
  window.decorations = false;
  window.background = Rgba{7, 10, 22, 255};

  context.content_security_policy = std::string(kContentSecurityPolicy);

  context.plugins = nlohmann::json::object();
  // Plugin settings are stored under their names, so a repeated name keeps only the last settings
  // given.
  for (auto& [name, settings] : build_plugin_settings()) context.plugins[name] = std::move(settings);

  // Wraps the asset table in an owned object so `assets` is never null.
  context.assets = std::make_unique<EmbeddedAssets>(assets);
  context.default_window_icon_png = icon_png;
  context.package = PackageInfo{"Quarvel", build::kVersion, "Quarvel Launcher", "quarvel-launcher"};
  context.permission_catalogue = build_permission_catalogue();
  // Must follow the catalogue assignment because the capability is resolved from it.
  context.capability = resolve_capability(context.permission_catalogue);
  return context;
}

// Walks plugins["deep-link"]["desktop"]["schemes"]. Any missing level or non-object level gives an
// empty list, and non-string entries are skipped, so ["quarvel", 3] yields just "quarvel".
std::vector<std::string> deep_link_schemes(const nlohmann::json& plugins) {
  std::vector<std::string> schemes;
  const auto plugin = plugins.find("deep-link");
  if (plugin == plugins.end() || !plugin->is_object()) return schemes;
  const auto desktop = plugin->find("desktop");
  if (desktop == plugin->end() || !desktop->is_object()) return schemes;
  const auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

}  // namespace quarvel::launcher
