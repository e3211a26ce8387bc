#include "core/scan.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace quarvel::core {
namespace {

namespace fs = std::filesystem;

// Small enough that the buffers of many hashing threads at once, which the
// allocator keeps, cost little.
constexpr std::size_t kHashPiece = 256 * 1024;

// Closes a descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::string lower_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// One segment between '/' must be a single ordinary file name. On this
// system a name without '/' is one, unless it is empty, "." or "..".
bool is_plain_name(std::string_view segment) { return !segment.empty() && segment != "." && segment != ".."; }

// `root` without a trailing separator, so "R/" and "R" name the same folder.
fs::path without_trailing_separator(const fs::path& root) {
  if (root.has_relative_path() && !root.has_filename()) return root.parent_path();
  return root;
}

bool lies_inside(const fs::path& root, const fs::path& dir) {
  auto r = root.begin();
  auto d = dir.begin();
  for (; r != root.end(); ++r, ++d) {
    if (d == dir.end() || *r != *d) return false;
  }
  return true;
}

// Creates the target's folder with its missing ancestors.
std::error_code create_parent(const fs::path& target) {
  std::error_code ec;
  const fs::path parent = target.parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  return ec;
}

unexpected<InstallError> io_failure(IoError error) { return unexpected(InstallError{InstallError::Io{std::move(error)}}); }

unexpected<InstallError> bad_path(const FileEntry& entry) {
  return unexpected(InstallError{InstallError::BadPath{entry.path}});
}

}  // namespace

expected<std::string, IoError> file_sha256(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return unexpected(IoError::from_errno(errno));

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return unexpected(IoError::from_errno(ENOMEM));
  }
  // A small file needs no more than its size (and a byte to see the end).
  struct stat info {};
  const std::size_t piece = ::fstat(fd.get(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) < kHashPiece
                                ? static_cast<std::size_t>(info.st_size) + 1
                                : kHashPiece;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[piece]);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.get(), piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::from_errno(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return lower_hex(digest, length);
}

std::optional<fs::path> safe_join(const fs::path& root, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  // No backslash or colon anywhere; a NUL byte would cut the name short at
  // the system call.
  if (rel.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return std::nullopt;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rel.find('/', start);
    if (!is_plain_name(rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start))) {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return root / fs::path(rel);
}

fs::path state_dir(const fs::path& game_dir) { return game_dir / ".quarvel"; }

expected<std::pair<std::uint64_t, uint128>, IoError> file_size_and_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(IoError::from_errno(errno));
  uint128 mtime = 0;
  if (st.st_mtim.tv_sec >= 0) {
    mtime = static_cast<uint128>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<uint128>(st.st_mtim.tv_nsec);
  }
  return std::pair<std::uint64_t, uint128>{static_cast<std::uint64_t>(st.st_size), mtime};
}

std::optional<LocalFile> check_local_file(const fs::path& path, const FileEntry& entry, const LocalFile* previous,
                                          bool trust_cache) {
  const auto meta = file_size_and_mtime(path);
  if (!meta) return std::nullopt;
  const auto [size, mtime] = *meta;
  if (size != entry.size) return std::nullopt;

  if (trust_cache && previous != nullptr && previous->sha256 == entry.sha256 && previous->size == size &&
      previous->mtime == mtime) {
    return LocalFile{size, previous->sha256, mtime};
  }
  auto digest = file_sha256(path);
  if (!digest || *digest != entry.sha256) return std::nullopt;
  return LocalFile{size, std::move(*digest), mtime};
}

void prune_empty_dirs(const fs::path& root, const fs::path& removed) {
  const fs::path top = without_trailing_separator(root);
  if (!removed.has_parent_path()) return;
  fs::path dir = removed.parent_path();
  for (;;) {
    if (dir == top || !lies_inside(top, dir)) return;
    if (::rmdir(dir.c_str()) != 0) return;
    if (!dir.has_parent_path()) return;
    fs::path parent = dir.parent_path();
    if (parent == dir) return;
    dir = std::move(parent);
  }
}

expected<std::vector<std::pair<std::string, LocalFile>>, InstallError> place_file(
    const fs::path& root, const fs::path& downloaded, const std::vector<FileEntry>& entries) {
  std::vector<const FileEntry*> refs;
  refs.reserve(entries.size());
  for (const auto& entry : entries) refs.push_back(&entry);
  return place_file(root, downloaded, refs);
}

expected<std::vector<std::pair<std::string, LocalFile>>, InstallError> place_file(
    const fs::path& root, const fs::path& downloaded, std::span<const FileEntry* const> entries) {
  std::vector<std::pair<std::string, LocalFile>> placed;
  if (entries.empty()) return placed;

  const FileEntry& first_entry = *entries.front();
  const auto first = safe_join(root, first_entry.path);
  if (!first) return bad_path(first_entry);
  if (const auto ec = create_parent(*first)) return io_failure(IoError::from(ec));

  placed.reserve(entries.size());
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const FileEntry& entry = *entries[i];
    const auto target = safe_join(root, entry.path);
    if (!target) return bad_path(entry);
    if (const auto ec = create_parent(*target)) return io_failure(IoError::from(ec));
    std::error_code ec;
    fs::copy_file(downloaded, *target, fs::copy_options::overwrite_existing, ec);
    if (ec) return io_failure(IoError::from(ec));
    const auto meta = file_size_and_mtime(*target);
    if (!meta) return io_failure(meta.error());
    placed.emplace_back(entry.path, LocalFile{meta->first, entry.sha256, meta->second});
  }

  std::error_code ec;
  fs::rename(downloaded, *first, ec);
  if (ec) return io_failure(IoError::from(ec));
  const auto meta = file_size_and_mtime(*first);
  if (!meta) return io_failure(meta.error());
  placed.emplace_back(first_entry.path, LocalFile{meta->first, first_entry.sha256, meta->second});
  return placed;
}

}  // namespace quarvel::core
