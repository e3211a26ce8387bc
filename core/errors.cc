/*
 * Builds IoError values from errno codes or std::error_code values and renders them, turns each
 * InstallError alternative into its Russian user text, and extracts a manifest's CDN link or fails
 * with a Network error.
 */
#include "core/errors.h"

#include <type_traits>

namespace quarvel::core {

// The system category supplies the OS text for the errno value, while the raw code is kept so that
// message() can append it.
IoError IoError::from_errno(int code) { return IoError{code, std::system_category().message(code)}; }

IoError IoError::from(const std::error_code& ec) { return IoError{ec.value(), ec.message()}; }

// A code of 2 gives the description followed by " (os error 2)".
std::string IoError::message() const { return description + " (os error " + std::to_string(code) + ")"; }

std::string install_error_message(const InstallError& error) {
  // The if-constexpr chain picks the text by the held alternative's type, and the static_assert in
  // the final branch stops the build if a new alternative would fall through to the disk text.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InstallError::Cancelled>) {
          return "Установка отменена";
        } else if constexpr (std::is_same_v<E, InstallError::NoSpace>) {
          // Both byte counts are printed raw, without a reserve or units conversion.
          return "Недостаточно места на диске: нужно " + std::to_string(e.needed) + " байт, свободно " +
                 std::to_string(e.available);
        } else if constexpr (std::is_same_v<E, InstallError::LinkExpired>) {
          return "Ссылка на файлы устарела, запросите манифест заново";
        } else if constexpr (std::is_same_v<E, InstallError::Signature>) {
          return "Подпись манифеста неверна: " + std::string(signature_error_message(e.error));
        } else if constexpr (std::is_same_v<E, InstallError::CorruptOnServer>) {
          return "Файл " + e.sha256 + " повреждён на сервере (хеш не совпал)";
        } else if constexpr (std::is_same_v<E, InstallError::BadPath>) {
          return "Некорректный путь в манифесте: " + e.path;
        } else if constexpr (std::is_same_v<E, InstallError::Network>) {
          return "Ошибка сети: " + e.text;
        } else {
          static_assert(std::is_same_v<E, InstallError::Io>);
          return "Ошибка диска: " + e.error.message();
        }
      },
      error.value);
}

expected<const Cdn*, InstallError> require_cdn_link(const Manifest& manifest) {
  if (!manifest.cdn) return unexpected(InstallError{InstallError::Network{"manifest has no CDN link"}});
  // The pointer refers into the manifest's own optional, so it is only valid while that manifest
  // lives.
  return &*manifest.cdn;
}

}  // namespace quarvel::core
