/*
 * Shells out to the minisign command with a fixture secret key for detached signatures, builds an
 * update package's trusted comment, and Base64-encodes bytes through OpenSSL.
 */
#include "tests/support/update-signer.h"

#include "tests/support/temp-dir.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace quarvel::test {

std::string minisign_file(const std::filesystem::path& file, const std::string& key,
                          const std::string& trusted_comment) {
  const auto signature = file.string() + ".minisig";
  // Any earlier signature is removed first, so the text read back comes from this run.
  std::filesystem::remove(signature);
  const auto command = std::string("minisign -S -s '") + QUARVEL_TEST_FIXTURES + "/" + key + ".sec' -m '" +
                       file.string() + "' -x '" + signature + "' -t '" + trusted_comment + "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return read_file(signature);
}

std::string package_comment(const std::string& version) {
  return "timestamp:1700000000\tfile:quarvel-" + version + "\tprehashed";
}

std::string sign_package(const std::filesystem::path& file, const std::string& version, const std::string& key) {
  return minisign_file(file, key, package_comment(version));
}

std::string base64(const std::string& bytes) {
  // Sized at four characters per started group of three bytes plus one for the NUL that
  // EVP_EncodeBlock writes; for example, 4 bytes need 4*2+1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // n excludes that NUL, so resizing drops it.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace quarvel::test
