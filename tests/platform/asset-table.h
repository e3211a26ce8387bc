// Builds an embedded asset table in memory for tests, the way the build's
// embedding tool does: Brotli-compressed files sorted by path, and the CSP
// hashes of the script files.
#pragma once

#include "launcher/config/embedded-assets.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::test {

// SHA-256 of the bytes in standard base64, wrapped as 'sha256-…'. 32 digest bytes encode to 44
// characters plus a terminator, which fits the 64-byte buffer.
inline std::string csp_sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char text[64] = {};
  const int length = EVP_EncodeBlock(text, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length)) + "'";
}

class AssetTable {
 public:
  // `inline_scripts` are the page's allowed inline scripts (HTML pages only).
  AssetTable& add(std::string path, std::string content, std::vector<std::string> inline_scripts = {}) {
    entries_.push_back({std::move(path), std::move(content), std::move(inline_scripts)});
    return *this;
  }

  launcher::EmbeddedAssetTable build() {
    // Entries are sorted by path first, so the output order does not depend on the order of add
    // calls.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    for (auto& entry : entries_) {
      // `size` goes in as the buffer capacity (Brotli's bound plus slack) and comes back as the
      // compressed length, at quality 5.
      std::size_t size = BrotliEncoderMaxCompressedSize(entry.content.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, entry.content.size(),
                            reinterpret_cast<const std::uint8_t*>(entry.content.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
      out.resize(size);
      // deque::emplace_back moves no existing element, so views taken into strings_ stay valid as
      // more strings are added.
      const auto& stored = strings_.emplace_back(std::move(out));
      files_.push_back(
          {entry.path, {reinterpret_cast<const unsigned char*>(stored.data()), stored.size()}, entry.content.size()});
      if (entry.path.ends_with(".js")) script_hashes_.push_back(strings_.emplace_back(csp_sha256(entry.content)));
      if (entry.path.ends_with(".html")) {
        // Each page's hash list lives in the inline_ deque, so it stays at a fixed address when
        // pages_ refers to it.
        auto& hashes = inline_.emplace_back();
        for (const auto& script : entry.inline_scripts) {
          hashes.push_back({launcher::HashTarget::script, strings_.emplace_back(csp_sha256(script))});
        }
        pages_.push_back({entry.path, hashes});
      }
    }
    // Script hashes are sorted by their text, not by file path.
    std::sort(script_hashes_.begin(), script_hashes_.end());
    return {files_, script_hashes_, pages_};
  }

 private:
  struct Entry {
    std::string path;
    std::string content;
    std::vector<std::string> inline_scripts;
  };
  std::vector<Entry> entries_;
  std::deque<std::string> strings_;  // stable addresses for the views below
  std::vector<launcher::EmbeddedFile> files_;
  std::vector<std::string_view> script_hashes_;
  std::deque<std::vector<launcher::CspHash>> inline_;
  std::vector<launcher::PageHashes> pages_;
};

}  // namespace quarvel::test
