/*
 * Serves files from the build-time table by binary search and Brotli decompression, and gathers
 * the CSP hashes for one page.
 */
#include "launcher/config/embedded-assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace quarvel::launcher {

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  const auto files = table_.files;
  // lower_bound depends on the table being sorted by path in byte order; in an unsorted table,
  // entries that are present could be missed.
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  if (it == files.end() || it->path != path) return std::nullopt;

  std::string out(it->size, '\0');
  // decoded enters as the buffer size and leaves as the number of bytes written. Output that is
  // shorter or longer than the recorded size counts as absent.
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(it->brotli.size(), it->brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) return std::nullopt;
  return out;
}

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view html_path) const {
  std::vector<CspHash> hashes;
  // A path that no page entry lists still gets the global script hashes.
  for (const auto source : table_.script_hashes) hashes.push_back({HashTarget::script, source});
  for (const auto& page : table_.pages) {
    if (page.path == html_path) hashes.insert(hashes.end(), page.inline_hashes.begin(), page.inline_hashes.end());
  }
  return hashes;
}

}  // namespace quarvel::launcher
