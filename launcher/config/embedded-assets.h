// The front end carried inside the program: every built file Brotli-compressed
// in a table made at build time, plus the CSP hashes of its scripts. Files are
// decompressed on every request; nothing is read from the disk.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::launcher {

struct EmbeddedFile {
  std::string_view path;                  // absolute, starts with '/'; case-sensitive
  std::span<const unsigned char> brotli;  // compressed bytes
  std::size_t size = 0;                   // uncompressed size in bytes
};

enum class HashTarget { script, style };

struct CspHash {
  HashTarget target = HashTarget::script;
  std::string_view source;  // "'sha256-<base64>'"
};

struct PageHashes {
  std::string_view path;                   // an HTML page of the table
  std::span<const CspHash> inline_hashes;  // hashes of that page's inline scripts and styles
};

// What the build generates. `files` is sorted by path in byte order;
// `script_hashes` covers every script file of the table, sorted by text.
struct EmbeddedAssetTable {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> pages;
};

class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(EmbeddedAssetTable table) : table_(table) {}

  // Start-up hook of the asset set; there is nothing to prepare.
  void setup() {}

  // The decompressed bytes of exactly `path`, or nothing when the table lacks
  // it (or its bytes do not decompress to the recorded size).
  [[nodiscard]] std::optional<std::string> get(std::string_view path) const;

  [[nodiscard]] std::span<const EmbeddedFile> entries() const { return table_.files; }

  // The global script hashes followed by the page's own inline hashes.
  [[nodiscard]] std::vector<CspHash> csp_hashes(std::string_view html_path) const;

 private:
  EmbeddedAssetTable table_;
};

}  // namespace quarvel::launcher
