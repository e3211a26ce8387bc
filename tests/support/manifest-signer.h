// Signs release manifests the way the publisher does, with an Ed25519 private
// key in a PEM file (by default the test key of tests/fixtures).
#pragma once

#include "core/manifest.h"
#include "core/result.h"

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

}  // namespace quarvel::test
