// Shows a folder or file with the desktop's default handler.
#pragma once

#include "core/result.h"

#include <string>

namespace quarvel::launcher {

class PathOpener {
 public:
  virtual ~PathOpener() = default;
  // Reads the path's metadata first (following links), so a missing path
  // fails with the system's text; then hands it to the default handler. The
  // error is the text shown to the user. Called on the dispatcher's thread.
  [[nodiscard]] virtual expected<void, std::string> open_path(const std::string& path) = 0;
};

}  // namespace quarvel::launcher
