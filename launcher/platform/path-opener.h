// Opens folders and files with the desktop's default handler through GIO,
// never through a shell.
#pragma once

#include "launcher/state/path-opener.h"

namespace quarvel::platform {

class GioPathOpener final : public launcher::PathOpener {
 public:
  [[nodiscard]] expected<void, std::string> open_path(const std::string& path) override;
};

}  // namespace quarvel::platform
