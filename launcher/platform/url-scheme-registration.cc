/*
 * Registers the program as a URL scheme handler in three steps that must run in this order: the
 * desktop entry file is written, GIO loads that file back and makes it the default application for
 * the scheme's x-scheme-handler MIME type, and the desktop database is refreshed if its tool is on
 * PATH. A failure in either of the first two steps returns its error text. On success the result
 * is the written entry's path.
 */
#include "launcher/platform/url-scheme-registration.h"

#include "launcher/config/desktop-entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace quarvel::platform {

expected<std::filesystem::path, std::string> register_url_scheme(const SchemeRegistration& registration) {
  const std::filesystem::path folder = std::filesystem::path(g_get_user_data_dir()) / "applications";
  // With identifier "x" and scheme "y" this is x-y.desktop in the applications folder under the
  // user data directory.
  const auto file = folder / (registration.identifier + "-" + registration.scheme + ".desktop");
  const std::string mime = "x-scheme-handler/" + registration.scheme;
  // The MimeType value ends with a semicolon, as desktop entry lists do. NoDisplay keeps the
  // handler out of application menus.
  if (auto written = launcher::write_desktop_entry(file, {.name = registration.name,
                                                          .program = registration.program,
                                                          .field_code = "%u",
                                                          .keys = {{"NoDisplay", "true"}, {"MimeType", mime + ";"}}});
      !written) {
    return unexpected(written.error());
  }

  // GIO loads the file from disk, so it sees exactly what was written. A null result means GIO
  // rejected the entry.
  GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(file.c_str());
  if (app == nullptr) return unexpected(file.string() + ": not a valid desktop entry");
  GError* failure = nullptr;
  const bool made_default = g_app_info_set_as_default_for_type(G_APP_INFO(app), mime.c_str(), &failure);
  g_object_unref(app);
  if (!made_default) {
    std::string message = failure != nullptr ? failure->message : "cannot set the default handler";
    g_clear_error(&failure);
    return unexpected(message);
  }

  // The tool runs without a shell and its output is discarded. Whatever it does, the entry's path
  // is returned.
  if (gchar* tool = g_find_program_in_path("update-desktop-database")) {
    const std::string folder_text = folder.string();
    gchar* argv[] = {tool, const_cast<gchar*>(folder_text.c_str()), nullptr};
    g_spawn_sync(nullptr, argv, nullptr,
                 static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                 nullptr, nullptr, nullptr, nullptr);
    g_free(tool);
  }
  return file;
}

}  // namespace quarvel::platform
