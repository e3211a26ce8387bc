// Signs release manifests the way the publisher does, with an Ed25519 private
// key in a PEM file (by default the test key of tests/fixtures).
#pragma once

#include "core/manifest.h"
#include "core/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace quarvel::test {

// tests/fixtures/manifest-test-key.pem; its public half is manifest-test-key.pub.
[[nodiscard]] std::filesystem::path test_manifest_key_path();

// URL-safe Base64 without padding.
[[nodiscard]] std::string encode_base64url(std::span<const std::uint8_t> bytes);

// The signature text (86 characters) over `message`; the error says what failed.
[[nodiscard]] expected<std::string, std::string> sign_bytes(std::string_view message,
                                                            const std::filesystem::path& private_key_pem);

// The signature text over the manifest's canonical form.
[[nodiscard]] expected<std::string, std::string> sign_manifest(
    const core::Manifest& manifest, const std::filesystem::path& private_key_pem = test_manifest_key_path());

// Sets manifest.signature to the signature over its canonical form.
[[nodiscard]] expected<void, std::string> set_manifest_signature(
    core::Manifest& manifest, const std::filesystem::path& private_key_pem = test_manifest_key_path());

// The manifest as the service sends it: an object with every field, cdn and
// signature only when present.
[[nodiscard]] nlohmann::json manifest_json(const core::Manifest& manifest);

// Ed25519's group order L, little-endian.
inline constexpr std::array<std::uint8_t, 32> kEd25519GroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Adds L to S, the second half of a 64-byte signature: the group equation
// holds as before, only S is no longer reduced. False when `signature` is not
// 64 bytes or the sum does not fit in 32 bytes.
[[nodiscard]] bool add_group_order(std::span<std::uint8_t> signature);

}  // namespace quarvel::test
