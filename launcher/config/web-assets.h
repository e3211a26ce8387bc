// The front end's built files and the default window icon, generated into the
// program at build time (library quarvel_web_assets).
#pragma once

#include "launcher/config/embedded-assets.h"

#include <span>

namespace quarvel::launcher {

[[nodiscard]] EmbeddedAssetTable web_asset_table();

// PNG bytes of the default window icon, also the tray icon's image.
[[nodiscard]] std::span<const unsigned char> default_window_icon_png();

}  // namespace quarvel::launcher
