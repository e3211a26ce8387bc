/*
 * Tests the core's error types. IoError's message is the system text for an errno with the number
 * appended, and it is the same whether built from errno or from a generic-category error_code.
 * install_error_message gives the Russian text of every InstallError variant, and the variant
 * index of three alternatives is pinned. require_cdn_link returns either a pointer into the
 * manifest's own cdn or a Network error with a fixed text.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quarvel::core {
namespace {

TEST(IoError, MessageIsSystemTextWithCode) {
  EXPECT_EQ(IoError::from_errno(ENOENT).message(), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::from_errno(EISDIR).message(), "Is a directory (os error 21)");
  const IoError via_code = IoError::from(std::error_code(ENOSPC, std::generic_category()));
  EXPECT_EQ(via_code, IoError::from_errno(ENOSPC));
  EXPECT_EQ(via_code.message(), "No space left on device (os error 28)");
}

TEST(InstallErrorMessage, RussianTextOfEveryVariant) {
  struct Case {
    InstallError error;
    std::string text;
  };
  // Each case pairs a variant with its full expected text; the NoSpace rows show that needed and
  // available are printed exactly as given, down to the largest 64-bit value, with no reserve
  // added to either.
  const std::vector<Case> cases = {
      {{InstallError::Cancelled{}}, "Установка отменена"},
      // The reserve belongs to neither number, so `needed` may be the smaller one.
      {{InstallError::NoSpace{5, 10}}, "Недостаточно места на диске: нужно 5 байт, свободно 10"},
      {{InstallError::NoSpace{18446744073709551615u, 0}},
       "Недостаточно места на диске: нужно 18446744073709551615 байт, свободно 0"},
      {{InstallError::LinkExpired{}}, "Ссылка на файлы устарела, запросите манифест заново"},
      {{InstallError::Signature{SignatureError::Mismatch}},
       "Подпись манифеста неверна: manifest signature does not match — files may have been tampered with"},
      {{InstallError::Signature{SignatureError::NotSigned}}, "Подпись манифеста неверна: manifest is not signed"},
      {{InstallError::CorruptOnServer{"ab12"}}, "Файл ab12 повреждён на сервере (хеш не совпал)"},
      {{InstallError::BadPath{"a/../b"}}, "Некорректный путь в манифесте: a/../b"},
      {{InstallError::BadPath{"C:\\x"}}, "Некорректный путь в манифесте: C:\\x"},
      {{InstallError::Network{"timed out"}}, "Ошибка сети: timed out"},
      {{InstallError::Io{IoError::from_errno(ENOENT)}}, "Ошибка диска: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the expected text, so the failing row can be told apart among the
    // cases.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(install_error_message(c.error), c.text);
  }
}

// These tags are the positions of Cancelled, Signature and Io in the variant, so reordering its
// alternatives changes them and this test catches it.
TEST(InstallError, TagIsVariantIndex) {
  EXPECT_EQ(InstallError{InstallError::Cancelled{}}.value.index(), 0u);
  EXPECT_EQ(InstallError{InstallError::Signature{}}.value.index(), 3u);
  EXPECT_EQ(InstallError{InstallError::Io{}}.value.index(), 7u);
}

TEST(RequireCdnLink, GivesTheLinkOrANetworkError) {
  Manifest manifest;
  const auto missing = require_cdn_link(manifest);
  ASSERT_FALSE(missing);
  const auto* network = std::get_if<InstallError::Network>(&missing.error().value);
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->text, "manifest has no CDN link");
  EXPECT_EQ(install_error_message(missing.error()), "Ошибка сети: manifest has no CDN link");

  manifest.cdn = Cdn{"https://cdn.example/g", "t=1", 42};
  const auto present = require_cdn_link(manifest);
  ASSERT_TRUE(present);
  // The success value points at the Cdn stored inside the manifest, not at a copy, so it stays
  // valid only while manifest.cdn keeps that value.
  EXPECT_EQ(*present, &*manifest.cdn);
}

}  // namespace
}  // namespace quarvel::core
