// Build tool: turns the front end's build output into a C++ source file with
// every file Brotli-compressed, the CSP hashes of the script files and of the
// inline scripts and styles of each HTML page, and the default window icon.
//
//   quarvel-embed-web-assets DIST_DIR ICON_PNG OUTPUT_CC
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct InlineHash {
  bool style = false;
  std::string source;
};

struct File {
  std::string path;  // "/..." relative to the dist folder
  std::string bytes;
  std::string compressed;
  std::vector<InlineHash> inline_hashes;
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = std::move(buffer).str();
  return static_cast<bool>(in) || in.eof();
}

bool compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.assign(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// "'sha256-<standard base64>'"
std::string csp_hash(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char base64[64] = {};
  const int length = EVP_EncodeBlock(base64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length)) + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Hashes of the bodies of <script> elements without a src attribute and of
// <style> elements.
std::vector<InlineHash> inline_hashes(const std::string& html) {
  std::vector<InlineHash> hashes;
  const std::string text = lower(html);
  for (const std::string tag : {"script", "style"}) {
    std::size_t at = 0;
    while ((at = text.find("<" + tag, at)) != std::string::npos) {
      const auto open_end = text.find('>', at);
      if (open_end == std::string::npos) break;
      const auto close = text.find("</" + tag, open_end);
      if (close == std::string::npos) break;
      const std::string_view attributes(text.data() + at, open_end - at);
      const bool external = tag == "script" && attributes.find(" src") != std::string_view::npos;
      if (!external) {
        hashes.push_back({tag == "style", csp_hash(std::string_view(html).substr(open_end + 1, close - open_end - 1))});
      }
      at = close;
    }
  }
  return hashes;
}

void write_bytes(std::ostream& out, const std::string& name, std::string_view bytes) {
  out << "constexpr unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  out << "\n};\n";
}

std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " DIST_DIR ICON_PNG OUTPUT_CC\n";
    return 2;
  }
  const fs::path dist = argv[1];
  std::error_code error;
  if (!fs::is_directory(dist, error)) {
    std::cerr << "not a folder: " << dist << '\n';
    return 1;
  }

  std::vector<File> files;
  std::vector<std::string> script_hashes;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    File file;
    file.path = "/" + entry.path().lexically_relative(dist).generic_string();
    if (!read_file(entry.path(), file.bytes) || !compress(file.bytes, file.compressed)) {
      std::cerr << "cannot read or compress " << entry.path() << '\n';
      return 1;
    }
    const auto extension = entry.path().extension().string();
    if (extension == ".js" || extension == ".mjs") script_hashes.push_back(csp_hash(file.bytes));
    if (extension == ".html") file.inline_hashes = inline_hashes(file.bytes);
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  std::sort(script_hashes.begin(), script_hashes.end());

  std::string icon;
  if (!read_file(argv[2], icon)) {
    std::cerr << "cannot read the icon " << argv[2] << '\n';
    return 1;
  }

  std::ostringstream out;
  out << "// Generated from the front end's build output; do not edit.\n"
         "#include \"launcher/config/web-assets.h\"\n\n"
         "#include <string_view>\n\n"
         "namespace quarvel::launcher {\nnamespace {\n\n"
         "using namespace std::string_view_literals;\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) write_bytes(out, "kFile" + std::to_string(i), files[i].compressed);
  write_bytes(out, "kIcon", icon);

  out << "\nconstexpr EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "    {" << cpp_literal(files[i].path) << "sv, kFile" << i << ", " << files[i].bytes.size() << "},\n";
  }
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& hash : script_hashes) out << "    " << cpp_literal(hash) << "sv,\n";
  if (script_hashes.empty()) out << "    \"\"sv,\n";
  out << "};\n\n";

  std::vector<std::size_t> pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (fs::path(files[i].path).extension() != ".html") continue;
    pages.push_back(i);
    out << "constexpr CspHash kInline" << i << "[] = {\n";
    for (const auto& hash : files[i].inline_hashes) {
      out << "    {HashTarget::" << (hash.style ? "style" : "script") << ", " << cpp_literal(hash.source) << "sv},\n";
    }
    if (files[i].inline_hashes.empty()) out << "    {HashTarget::script, \"\"sv},\n";
    out << "};\n";
  }
  out << "\nconstexpr PageHashes kPages[] = {\n";
  for (const auto i : pages) {
    out << "    {" << cpp_literal(files[i].path) << "sv, std::span<const CspHash>(kInline" << i << ", "
        << files[i].inline_hashes.size() << ")},\n";
  }
  if (pages.empty()) out << "    {\"\"sv, {}},\n";
  out << "};\n\n}  // namespace\n\n"
         "EmbeddedAssetTable web_asset_table() {\n"
         "  return {kFiles, std::span<const std::string_view>(kScriptHashes, "
      << script_hashes.size() << "), std::span<const PageHashes>(kPages, " << pages.size()
      << ")};\n}\n\n"
         "std::span<const unsigned char> default_window_icon_png() { return kIcon; }\n\n"
         "}  // namespace quarvel::launcher\n";

  // Leave an unchanged output alone so that dependants are not rebuilt.
  std::string previous;
  if (read_file(argv[3], previous) && previous == out.str()) return 0;
  std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::cerr << "cannot write " << argv[3] << '\n';
    return 1;
  }
  return 0;
}
