// Serves the embedded front end under <scheme>://localhost from memory.
#pragma once

#include "launcher/config/embedded-assets.h"

#include <webkit2/webkit2.h>

#include <string>

namespace quarvel::platform {

// Main thread, before the context's first load. The scheme answers only for
// the host "localhost"; `assets` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, const launcher::EmbeddedAssets& assets,
                           std::string policy);

}  // namespace quarvel::platform
