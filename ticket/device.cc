/*
 * Derives a device identifier by reading the first usable machine-id file and hashing salt, colon
 * and that id with SHA-256, keeping the first half of the digest as lowercase hex.
 */
#include "ticket/device.h"

#include "quarvel/build-config.h"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <iterator>

namespace quarvel::ticket {

std::string read_machine_id(std::span<const std::filesystem::path> candidates) {
  for (const auto& path : candidates) {
    std::error_code ec;
    // A directory or a missing path fails is_regular_file and moves on to the next candidate.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) continue;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) return text;
  }
  return std::string(kUnknownMachine);
}

std::string device_id_from(std::string_view salt, std::string_view machine_id) {
  std::string input;
  input.reserve(salt.size() + 1 + machine_id.size());
  input.append(salt).append(":").append(machine_id);

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "dev-";
  for (std::size_t i = 0; i < 16; ++i) {
    // The high nibble comes first, so byte 0x2f becomes "2f".
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0x0F]);
  }
  return id;
}

std::string compute_device_id() {
  static const std::array<std::filesystem::path, 2> kCandidates = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  return device_id_from(build::kDeviceSalt, read_machine_id(kCandidates));
}

}  // namespace quarvel::ticket
