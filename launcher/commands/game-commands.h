// The install command's own steps that need no running install: the
// download options it makes of the user's settings and the payload of an
// "install-progress" event. Internal to the host.
#pragma once

#include "core/install.h"
#include "core/progress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::launcher {

// Everything but the key: `concurrency` clamped to 1..16; `max_mbps` in MiB
// per second, truncated to whole bytes and saturating (absent, 0 or below:
// no limit); 5 retries; `verify` as given.
[[nodiscard]] core::InstallOptions install_options(std::uint64_t concurrency, std::optional<double> max_mbps,
                                                   bool verify);

// {"slug":…,"progress":{"phase":…,"checked_files":…,"total_files":…,
// "downloaded_bytes":…,"download_total_bytes":…,"bytes_per_sec":…}}
[[nodiscard]] std::string install_progress_json(std::string_view slug, const core::InstallProgress& progress);

}  // namespace quarvel::launcher
