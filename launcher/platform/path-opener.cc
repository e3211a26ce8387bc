/*
 * Opens an existing path with the desktop's default application: the path is checked on disk,
 * turned into a file URI through GIO and launched, and any failure comes back as text.
 */
#include "launcher/platform/path-opener.h"

#include "core/errors.h"

#include <gio/gio.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace quarvel::platform {

expected<void, std::string> GioPathOpener::open_path(const std::string& path) {
  struct stat metadata {};
  // A failed stat, such as a missing path or a denied directory, reports the errno text and never
  // reaches the launcher.
  if (::stat(path.c_str(), &metadata) != 0) return unexpected(core::IoError::from_errno(errno).message());

  const std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), g_object_unref);
  const std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), g_free);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "no application can open " + path;
    if (error != nullptr) g_error_free(error);
    return unexpected(std::move(text));
  }
  return {};
}

}  // namespace quarvel::platform
