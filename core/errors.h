// Failures of an install, as values with their Russian texts.
#pragma once

#include "core/manifest.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <variant>

namespace quarvel::core {

// An operating-system I/O failure: its code and text. `message()` is the
// system's description followed by " (os error N)".
struct IoError {
  int code = 0;
  std::string description;

  [[nodiscard]] static IoError from_errno(int code);
  [[nodiscard]] static IoError from(const std::error_code& ec);
  [[nodiscard]] std::string message() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

struct InstallError {
  struct Cancelled {};
  struct NoSpace {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
  };
  struct LinkExpired {};
  struct Signature {
    SignatureError error;
  };
  struct CorruptOnServer {
    std::string sha256;
  };
  struct BadPath {
    std::string path;
  };
  struct Network {
    std::string text;
  };
  struct Io {
    IoError error;
  };

  // The alternative's index is the error's tag (0 to 7).
  std::variant<Cancelled, NoSpace, LinkExpired, Signature, CorruptOnServer, BadPath, Network, Io> value;
};

// The Russian text of an install failure.
[[nodiscard]] std::string install_error_message(const InstallError& error);

// The manifest's content-network link, or Network("manifest has no CDN link").
[[nodiscard]] expected<const Cdn*, InstallError> require_cdn_link(const Manifest& manifest);

}  // namespace quarvel::core
