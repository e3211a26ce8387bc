// Signing update packages for tests with the minisign tool (an independent
// signer) and the fixture keys.
#pragma once

#include <filesystem>
#include <string>

namespace quarvel::test {

// Signs the file with tests/fixtures/<key>.sec; answers the signature file's text.
std::string minisign_file(const std::filesystem::path& file, const std::string& key = "updater-test-key",
                          const std::string& trusted_comment = "timestamp:1700000000 file:quarvel");

// Standard Base64 with padding.
std::string base64(const std::string& bytes);

}  // namespace quarvel::test
