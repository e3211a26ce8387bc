// The device identifier: "dev-" and the first 32 hex digits of
// SHA-256(salt ":" machine id). The machine id itself never leaves the host.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::ticket {

// Used when no machine id file can be read.
inline constexpr std::string_view kUnknownMachine = "unknown-machine";

// The first candidate that can be read and is not empty, trailing line feeds
// removed; kUnknownMachine otherwise.
[[nodiscard]] std::string read_machine_id(std::span<const std::filesystem::path> candidates);

// "dev-" + 32 lowercase hex digits.
[[nodiscard]] std::string device_id_from(std::string_view salt, std::string_view machine_id);

// The identifier of this machine: /etc/machine-id, then
// /var/lib/dbus/machine-id, with the built-in salt. Read afresh on every call.
[[nodiscard]] std::string compute_device_id();

}  // namespace quarvel::ticket
