// Settings of the shell plugins that take any: the URL-scheme links and the
// self-update.
#pragma once

#include "launcher/config/updater.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace quarvel::launcher {

using PluginSettings = std::map<std::string, nlohmann::json>;

// {"deep-link": {"desktop": {"schemes": ["quarvel"]}},
//  "updater": {"endpoints": [...], "pubkey": ..., "windows": {"installMode": "passive"}}}
[[nodiscard]] PluginSettings build_plugin_settings();

// The updater's endpoint and key out of the plugin settings.
[[nodiscard]] UpdaterSettings updater_settings(const PluginSettings& settings);

}  // namespace quarvel::launcher
