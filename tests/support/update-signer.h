// Signing update packages for tests with the minisign tool (an independent
// signer) and the fixture keys.
#pragma once

#include <filesystem>
#include <string>

namespace quarvel::test {

// Signs the file with tests/fixtures/<key>.sec and the given trusted comment;
// answers the signature file's text.
std::string minisign_file(const std::filesystem::path& file, const std::string& key,
                          const std::string& trusted_comment);

// The trusted comment of the update package of `version`, as the service
// signs it: the package named as the file "quarvel-<version>".
std::string package_comment(const std::string& version);

// Signs the file as the update package of `version`.
std::string sign_package(const std::filesystem::path& file, const std::string& version,
                         const std::string& key = "updater-test-key");

// Standard Base64 with padding.
std::string base64(const std::string& bytes);

}  // namespace quarvel::test
