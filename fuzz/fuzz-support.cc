/*
 * Gives the fuzz targets a per-process scratch folder, made on first use and removed by a static
 * destructor at normal exit. Also provides an abort-based property check that libFuzzer reports,
 * and binary whole-file read and write helpers.
 */
#include "fuzz/fuzz-support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <unistd.h>

namespace quarvel::fuzz {
namespace {

class Scratch {
 public:
  Scratch() {
    // Memory-backed when the system has it: the targets write files at every run.
    std::error_code ec;
    // Takes /dev/shm only when it is a writable directory; the error_code keeps is_directory from
    // throwing.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quarvel-fuzz-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a mutable buffer.
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing at exit.
    std::filesystem::remove_all(path, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::filesystem::path path;
};

}  // namespace

void require(bool holds, std::string_view property) {
  if (holds) return;
  // %.*s because a string_view need not end in NUL.
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  std::abort();
}

const std::filesystem::path& scratch_dir() {
  static const Scratch scratch;
  return scratch.path;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves the stream failed, so the range is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the check makes a failed write show here rather than at destruction.
  require(static_cast<bool>(out.flush()), "the scratch file can be written");
}

}  // namespace quarvel::fuzz
