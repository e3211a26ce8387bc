#include "core/scan.h"

#include "core/beneath.h"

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

// Whether a name at the top of a game folder names its state folder, which
// holds the install record and the downloads: a game file there would
// collide with them. File systems that a library may live on (FAT, exFAT)
// ignore case and trailing dots, so ".QUARVEL" and ".quarvel." name it too.
bool names_state_folder(std::string_view segment) {
  while (!segment.empty() && segment.back() == '.') segment.remove_suffix(1);
  const std::string_view folder = kStateFolder;
  if (segment.size() != folder.size()) return false;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != folder[i]) return false;
  }
  return true;
}

unexpected<InstallError> io_failure(IoError error) {
  return unexpected(InstallError{InstallError::Io{std::move(error)}});
}

unexpected<InstallError> bad_path(const FileEntry& entry) {
  return unexpected(InstallError{InstallError::BadPath{entry.path}});
}

// SHA-256 of what an open file holds from its current position on.
expected<std::string, IoError> fd_sha256(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return unexpected(IoError::from_errno(ENOMEM));
  }
  // A small file needs no more than its size (and a byte to see the end).
  struct stat info {};
  const std::size_t piece = ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) < kHashPiece
                                ? static_cast<std::size_t>(info.st_size) + 1
                                : kHashPiece;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[piece]);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), piece);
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

// The size and time of the file `name` in `folder`, as placed.
expected<LocalFile, IoError> placed_record(int folder, const std::string& name, const FileEntry& entry) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return unexpected(IoError::from_errno(errno));
  return LocalFile{static_cast<std::uint64_t>(info.st_size), entry.sha256, mtime_ns(info)};
}

}  // namespace

expected<std::string, IoError> file_sha256(const fs::path& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return unexpected(IoError::from_errno(errno));
  return fd_sha256(fd.get());
}

std::optional<fs::path> safe_join(const fs::path& root, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return std::nullopt;
  // No backslash or colon anywhere; a NUL byte would cut the name short at
  // the system call.
  if (rel.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return std::nullopt;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rel.find('/', start);
    const auto segment = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (!is_plain_name(segment) || (start == 0 && names_state_folder(segment))) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return root / fs::path(rel);
}

fs::path state_dir(const fs::path& game_dir) { return game_dir / kStateFolder; }

uint128 mtime_ns(const struct stat& info) {
  if (info.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint128>(info.st_mtim.tv_sec) * 1'000'000'000u + static_cast<uint128>(info.st_mtim.tv_nsec);
}

expected<std::pair<std::uint64_t, uint128>, IoError> file_size_and_mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(IoError::from_errno(errno));
  return std::pair<std::uint64_t, uint128>{static_cast<std::uint64_t>(st.st_size), mtime_ns(st)};
}

std::optional<FileSeen> match_local_file(int root, std::string_view rel, const FileEntry& entry,
                                         const FileSeen* vouched, bool trust_cache) {
  const auto info = stat_regular_beneath(root, rel);
  if (!info) return std::nullopt;
  const FileSeen seen{static_cast<std::uint64_t>(info->st_size), mtime_ns(*info)};
  if (seen.size != entry.size) return std::nullopt;
  if (trust_cache && vouched != nullptr && vouched->size == seen.size && vouched->mtime == seen.mtime) return seen;

  struct stat opened {};
  const auto file = open_regular_beneath(root, rel, opened);
  if (!file) return std::nullopt;
  const auto digest = fd_sha256(file->get());
  if (!digest || *digest != entry.sha256) return std::nullopt;
  return seen;
}

std::optional<LocalFile> check_local_file(int root, std::string_view rel, const FileEntry& entry,
                                          const LocalFile* previous, bool trust_cache) {
  std::optional<FileSeen> vouched;
  if (previous != nullptr && previous->sha256 == entry.sha256) vouched = FileSeen{previous->size, previous->mtime};
  const auto seen = match_local_file(root, rel, entry, vouched ? &*vouched : nullptr, trust_cache);
  if (!seen) return std::nullopt;
  return LocalFile{seen->size, entry.sha256, seen->mtime};
}

void prune_empty_dirs(int root, std::string_view removed) {
  for (auto folder = split_last(removed).first; !folder.empty(); folder = split_last(folder).first) {
    const auto [parent, name] = split_last(folder);
    const auto parent_fd = open_folder_beneath(root, parent);
    // Removes an empty folder only; a link of that name is not a folder.
    if (!parent_fd || ::unlinkat(parent_fd->get(), std::string(name).c_str(), AT_REMOVEDIR) != 0) return;
  }
}

expected<std::vector<std::pair<std::string, LocalFile>>, InstallError> place_file(
    int root, int download_dir, std::string_view part_name, const std::vector<FileEntry>& entries) {
  std::vector<const FileEntry*> refs;
  refs.reserve(entries.size());
  for (const auto& entry : entries) refs.push_back(&entry);
  return place_file(root, download_dir, part_name, refs);
}

expected<std::vector<std::pair<std::string, LocalFile>>, InstallError> place_file(
    int root, int download_dir, std::string_view part_name, std::span<const FileEntry* const> entries) {
  std::vector<std::pair<std::string, LocalFile>> placed;
  if (entries.empty()) return placed;

  const FileEntry& first_entry = *entries.front();
  if (!safe_join(fs::path(), first_entry.path)) return bad_path(first_entry);
  auto first_folder = make_folders_beneath(root, split_last(first_entry.path).first);
  if (!first_folder) return io_failure(std::move(first_folder).error());
  const std::string part(part_name);

  placed.reserve(entries.size());
  if (entries.size() > 1) {
    const int source = ::openat(download_dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0) return io_failure(IoError::from_errno(errno));
    const Fd source_fd(source);
    for (std::size_t i = 1; i < entries.size(); ++i) {
      const FileEntry& entry = *entries[i];
      if (!safe_join(fs::path(), entry.path)) return bad_path(entry);
      auto folder = make_folders_beneath(root, split_last(entry.path).first);
      if (!folder) return io_failure(std::move(folder).error());
      const std::string name(split_last(entry.path).second);
      auto target = create_file_at(folder->get(), name.c_str());
      if (!target) return io_failure(std::move(target).error());
      if (auto copied = copy_file_contents(source_fd.get(), target->get()); !copied) {
        return io_failure(std::move(copied).error());
      }
      auto record = placed_record(folder->get(), name, entry);
      if (!record) return io_failure(std::move(record).error());
      placed.emplace_back(entry.path, std::move(*record));
    }
  }

  // A rename replaces the name itself: a link there is replaced, not followed.
  const std::string first_name(split_last(first_entry.path).second);
  if (::renameat(download_dir, part.c_str(), first_folder->get(), first_name.c_str()) != 0) {
    return io_failure(IoError::from_errno(errno));
  }
  auto record = placed_record(first_folder->get(), first_name, first_entry);
  if (!record) return io_failure(std::move(record).error());
  placed.emplace_back(first_entry.path, std::move(*record));
  return placed;
}

}  // namespace quarvel::core
