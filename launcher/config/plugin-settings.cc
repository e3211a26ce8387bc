/*
 * Builds the JSON settings of the link-scheme and updater plugins from build constants, and reads
 * the updater's endpoint and key back out of them.
 */
#include "launcher/config/plugin-settings.h"

#include "quarvel/build-config.h"

namespace quarvel::launcher {

PluginSettings build_plugin_settings() {
  PluginSettings settings;
  settings.emplace("deep-link", nlohmann::json{{"desktop", {{"schemes", nlohmann::json::array({build::kUrlScheme})}}}});
  settings.emplace("updater", nlohmann::json{{"endpoints", nlohmann::json::array({build::kUpdateEndpoint})},
                                             {"pubkey", build::kUpdaterPublicKey},
                                             {"windows", {{"installMode", "passive"}}}});
  return settings;
}

UpdaterSettings updater_settings(const PluginSettings& settings) {
  UpdaterSettings out;
  // at() throws if the map lacks "updater", its endpoint array is empty or a field is missing;
  // only the first endpoint is used, and the other UpdaterSettings fields keep their defaults.
  const auto& updater = settings.at("updater");
  out.endpoint = updater.at("endpoints").at(0).get<std::string>();
  out.pubkey = updater.at("pubkey").get<std::string>();
  return out;
}

}  // namespace quarvel::launcher
