/*
 * Tests the installer's file helpers and the rules they keep. These cover file digests, joining
 * that accepts only plain relative names outside the state folder, and size and time reads. They
 * also cover checking a local file against an entry with an optional trusted record, pruning and
 * removing folders, and placing a downloaded file at one or more targets. Local helpers open
 * folders as descriptors, set modification times and compute reference digests directly with
 * OpenSSL. Tests that need a small mounted disk skip themselves when it cannot be mounted.
 */
#include "core/scan.h"

#include "core/beneath.h"
#include "tests/support/small-disk.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::core {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

constexpr char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbcDigest[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A reference digest computed in one OpenSSL call and hex-encoded in lowercase, high nibble first,
// for comparison with file_sha256.
std::string digest_of(const std::string& content) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), out);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : out) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xf]);
  }
  return hex;
}

// Sets a file's last-write time (following links unless `flags` says otherwise).
void set_mtime(const fs::path& path, std::int64_t sec, long nsec, int flags = 0) {
  // The first timespec is the access time, which UTIME_OMIT leaves unchanged; the second sets the
  // modification time. AT_SYMLINK_NOFOLLOW changes a link's own time instead of its target's.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
  // A fatal assertion here returns only from this helper; the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, flags), 0) << std::strerror(errno);
}

Fd open_dir(const fs::path& path) {
  auto fd = open_folder(path);
  EXPECT_TRUE(fd) << path;
  // On failure the EXPECT records it and an empty Fd comes back, so the test continues instead of
  // stopping here.
  return fd ? std::move(*fd) : Fd();
}

uint128 mtime_of(const fs::path& path) {
  const auto meta = file_size_and_mtime(path);
  EXPECT_TRUE(meta);
  // Returns 0 when the read fails, after recording the failure.
  return meta ? meta->second : 0;
}

TEST(FileSha256, DigestsOfSmallEmptyAndMultiPieceFiles) {
  TempDir dir;
  EXPECT_EQ(file_sha256(dir.write("abc", "abc")).value(), kAbcDigest);
  EXPECT_EQ(file_sha256(dir.write("empty", "")).value(), kEmptyDigest);
  // A size that is not a power of two and a pattern, i × 131 mod 251, that changes from byte to
  // byte, so any byte lost or repeated would change the digest.
  std::string big(1024 * 1024 * 2 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  EXPECT_EQ(file_sha256(dir.write("big", big)).value(), digest_of(big));
}

TEST(FileSha256, FailuresCarryTheSystemError) {
  TempDir dir;
  const auto missing = file_sha256(dir.path() / "missing");
  ASSERT_FALSE(missing);
  // The error keeps the system's errno in code.
  EXPECT_EQ(missing.error().code, ENOENT);
  fs::create_directory(dir.path() / "folder");
  const auto folder = file_sha256(dir.path() / "folder");
  ASSERT_FALSE(folder);
  // The message holds both the system's text and its number.
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
}

TEST(SafeJoin, AcceptsOrdinaryNames) {
  const fs::path root = "/games/r";
  struct Case {
    std::string rel;
    fs::path joined;
  };
  // Names made of nonempty segments other than . and .., without backslash, colon or NUL, join
  // under the root; "..." and trailing dots are plain names here.
  const std::vector<Case> cases = {
      {"a/b.txt", "/games/r/a/b.txt"},
      {"single", "/games/r/single"},
      {"...", "/games/r/..."},
      {".hidden/x.", "/games/r/.hidden/x."},
      {"name with spaces/файл.pak", "/games/r/name with spaces/файл.pak"},
      // Only the top folder of that name is the state folder.
      {"data/.quarvel/state.json", "/games/r/data/.quarvel/state.json"},
      {".quarvels/a", "/games/r/.quarvels/a"},
      {".quarve/a", "/games/r/.quarve/a"},
      {"quarvel/a", "/games/r/quarvel/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const auto joined = safe_join(root, c.rel);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->string(), c.joined.string());
  }
  // An empty root leaves the relative path as it is.
  EXPECT_EQ(safe_join("", "a/b")->string(), "a/b");
}

TEST(SafeJoin, RefusesAnythingButPlainNames) {
  // Refused are empty, absolute and trailing-slash paths, empty, "." and ".." segments,
  // backslashes, colons and an embedded NUL. The top-level state folder is also refused, in other
  // letter cases or with trailing dots.
  const std::vector<std::string> refused = {
      "",
      "/a",
      "a/",
      "a//b",
      "./a",
      "a/./b",
      "a/../b",
      "..",
      ".",
      "a\\b",
      "C:x",
      "a:b",
      "/",
      "a/..",
      std::string("a\0b", 3),
      // The state folder, also as a case-folding or dot-dropping file system reads the name.
      ".quarvel",
      ".quarvel/state.json",
      ".quarvel/tmp/part",
      "./.quarvel/state.json",
      ".QUARVEL/state.json",
      ".Quarvel/state.json",
      ".quarvel./state.json",
      ".quarvel../x",
  };
  for (const std::string& rel : refused) {
    SCOPED_TRACE(rel);
    EXPECT_FALSE(safe_join("/games/r", rel));
  }
}

TEST(StateDir, IsTheDotQuarvelFolder) { EXPECT_EQ(state_dir("/g/x"), fs::path("/g/x/.quarvel")); }

TEST(FileSizeAndMtime, NanosecondsSince1970FollowingLinks) {
  TempDir dir;
  const fs::path file = dir.write("f", "12345");
  set_mtime(file, 1'700'000'000, 123'456'789);
  const auto meta = file_size_and_mtime(file);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->first, 5u);
  // The 128-bit time counts nanoseconds since 1970: 1,700,000,000 s × 10^9 + 123,456,789 ns.
  EXPECT_EQ(to_decimal(meta->second), "1700000000123456789");

  const fs::path link = dir.path() / "link";
  fs::create_symlink(file, link);
  // Only the link's own time changes, yet the result stays at the target's time, so the read
  // follows the link.
  set_mtime(link, 1'000, 0, AT_SYMLINK_NOFOLLOW);
  EXPECT_EQ(to_decimal(mtime_of(link)), "1700000000123456789");

  set_mtime(file, -5, 0);
  // A time before 1970 reads as 0 rather than a negative count.
  EXPECT_EQ(mtime_of(file), 0u);

  const auto missing = file_size_and_mtime(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(CheckLocalFile, MatchesOnlySizeAndExactDigest) {
  TempDir dir;
  const fs::path file = dir.write("f", "abc");
  const fs::path empty = dir.write("e", "");
  std::string upper = kAbcDigest;
  // An uppercase copy of the digest, which must not match, so digests compare as exact strings.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Fd root = open_dir(dir.path());
  struct Case {
    const char* name;
    FileEntry entry;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"right size and digest", {"f", 3, kAbcDigest}, true}, {"right content, other size", {"f", 4, kAbcDigest}, false},
      {"other digest", {"f", 3, kEmptyDigest}, false},       {"digest in capitals", {"f", 3, upper}, false},
      {"empty file", {"e", 0, kEmptyDigest}, true},          {"missing file", {"missing", 0, kEmptyDigest}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a previous record, trust must make no difference to the answer.
    for (bool trust : {false, true}) {
      const auto found = check_local_file(root.get(), c.entry.path, c.entry, nullptr, trust);
      ASSERT_EQ(found.has_value(), c.matches);
      if (found) {
        // A match returns the entry's size and digest with the file's current modification time.
        EXPECT_EQ(*found, (LocalFile{c.entry.size, c.entry.sha256, mtime_of(dir.path() / c.entry.path)}));
      }
    }
  }
}

TEST(CheckLocalFile, TrustedRecordSparesReadingAnUnchangedFile) {
  TempDir dir;
  const fs::path file = dir.write("f", "old content");
  set_mtime(file, 1'600'000'000, 42);
  const Fd root = open_dir(dir.path());
  const auto check = [&](const FileEntry& entry, const LocalFile* previous, bool trust) {
    return check_local_file(root.get(), "f", entry, previous, trust);
  };
  const FileEntry entry{"f", 11, digest_of("old content")};
  const auto previous = check(entry, nullptr, false);
  ASSERT_TRUE(previous);

  // Same size, same time, other bytes: only a read can tell.
  dir.write("f", "new content");
  // Writing changes the time, so it is set back to the recorded value; old and new content are
  // both 11 bytes, so size and time now equal the record's.
  set_mtime(file, 1'600'000'000, 42);
  // With trust, a record whose size and time agree with the file and whose digest is the entry's
  // is returned without reading. Without trust the file is hashed, and its new bytes fail the old
  // digest.
  EXPECT_EQ(check(entry, &*previous, true), previous);
  EXPECT_FALSE(check(entry, &*previous, false));

  // A record that no longer vouches for the entry is not trusted.
  LocalFile other_time = *previous;
  other_time.mtime += 1;
  // The record's time is one nanosecond off, so it is not trusted; the file is hashed and the new
  // content fails the entry's digest.
  EXPECT_FALSE(check(entry, &other_time, true));
  LocalFile other_size = *previous;
  other_size.size = 12;
  EXPECT_FALSE(check(entry, &other_size, true));

  // The release changed the content: the old record's digest differs, so the
  // file is hashed and judged by what it holds.
  const FileEntry updated{"f", 11, digest_of("new content")};
  const auto hashed = check(updated, &*previous, true);
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed->sha256, updated.sha256);
  // The fresh record takes the file's current time, the one set above.
  EXPECT_EQ(to_decimal(hashed->mtime), "1600000000000000042");
}

TEST(PruneEmptyDirs, RemovesEmptiedFoldersUpToRoot) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // left in place, relative to the temp folder
    std::string removed;             // relative to root R
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  // The removed path's file need not exist. Folders above it go while empty and stop at the first
  // one with contents, and the root is never removed. In "whole chain" c, b and a all go; with
  // keep in b only c goes.
  const std::vector<Case> cases = {
      {"whole chain", {}, "a/b/c/f", {"R/a"}, {"R"}},
      {"stops at a folder with a file", {"R/a/b/keep"}, "a/b/c/f", {"R/a/b/c"}, {"R/a/b/keep"}},
      {"parent is root", {}, "f", {}, {"R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path base = dir.path();
    fs::create_directories(base / "R/a/b/c");
    for (const auto& f : c.files) dir.write(f, "x");
    prune_empty_dirs(open_dir(base / "R").get(), c.removed);
    for (const auto& g : c.gone) EXPECT_FALSE(fs::exists(base / g)) << g;
    for (const auto& k : c.kept) EXPECT_TRUE(fs::exists(base / k)) << k;
  }
}

// Runs `act` each time remove_tree_at has ended a listing of the folder
// `watched`, with the folder's descriptor and how many listings of it have
// ended so far; one at a time.
class AfterListing {
 public:
  // The hook is set to the static listed, which reaches only static state, so the watched folder,
  // action and count are static and one AfterListing may be active at a time.
  AfterListing(const fs::path& watched, std::function<void(int folder, int listings)> act) {
    struct stat info {};
    EXPECT_EQ(::stat(watched.c_str(), &info), 0) << watched;
    // The folder is named by device and inode, so it is recognised from the descriptor
    // remove_tree_at passes, whatever path led there.
    watched_ = {info.st_dev, info.st_ino};
    act_ = std::move(act);
    listings_ = 0;
    after_tree_listing_for_tests = &listed;
  }
  // Clearing the hook stops later removals from calling an action that no longer exists.
  ~AfterListing() { after_tree_listing_for_tests = nullptr; }
  AfterListing(const AfterListing&) = delete;
  AfterListing& operator=(const AfterListing&) = delete;

  [[nodiscard]] int listings() const { return listings_; }

 private:
  static void listed(int folder) {
    struct stat info {};
    // Listings of other folders, or descriptors fstat cannot read, are ignored.
    if (::fstat(folder, &info) != 0 || std::pair(info.st_dev, info.st_ino) != watched_) return;
    act_(folder, ++listings_);
  }

  static inline std::pair<dev_t, ino_t> watched_;
  static inline std::function<void(int, int)> act_;
  static inline int listings_ = 0;
};

// A file made in a folder after remove_tree_at has listed it (a download
// into the download folder that an uninstall takes away) goes in another
// pass, and the folders with it.
TEST(RemoveTreeAt, RemovesWhatIsWrittenAfterAListing) {
  TempDir dir;
  dir.write("tree/sub/a", "a");
  dir.write("tree/b", "b");
  const AfterListing late(dir.path() / "tree/sub", [](int folder, int listings) {
    // The late file appears only after the first listing, so a second listing must find it; a
    // count of exactly 2 shows one extra pass was enough.
    if (listings == 1) ::close(::openat(folder, "late.part", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  });
  remove_tree_at(open_dir(dir.path()).get(), "tree");
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
  EXPECT_EQ(late.listings(), 2);
}

// What cannot be removed (a mount point, even for root) ends the removal
// once a pass over its folder removes nothing; everything else goes.
TEST(RemoveTreeAt, EndsWhenAPassRemovesNothing) {
  TempDir dir;
  dir.write("tree/kept/x", "x");
  dir.write("tree/kept/other/y", "y");
  const auto mount_point = dir.path() / "tree/kept/mount";
  fs::create_directories(mount_point);
  // A 64 KiB disk mounted on a folder inside the tree, so that folder cannot be removed while
  // mounted.
  const test::SmallDisk mounted(64 * 1024, mount_point);
  if (!mounted.mounted()) GTEST_SKIP() << mounted.failure();
  dir.write("tree/kept/mount/z", "z");
  // Were the passes to go on, the mount goes after a few of them, so that
  // the removal ends and the count shows it.
  const AfterListing passes(dir.path() / "tree/kept", [&](int, int listings) {
    // Detaching the mount on the tenth listing would let the removal finish. A count of at most 2,
    // with the mount point still there, shows the removal stopped on its own.
    if (listings == 10) ::umount2(mount_point.c_str(), MNT_DETACH);
  });
  remove_tree_at(open_dir(dir.path()).get(), "tree");
  EXPECT_LE(passes.listings(), 2);
  // The file inside the mount goes, but the mount point itself stays.
  EXPECT_TRUE(fs::exists(mount_point) && fs::is_empty(mount_point));
  for (const auto* gone : {"tree/kept/x", "tree/kept/other"}) EXPECT_FALSE(fs::exists(dir.path() / gone)) << gone;
}

TEST(PlaceFile, CopiesFurtherEntriesAndRenamesOntoTheFirst) {
  TempDir dir;
  const fs::path root = dir.path() / "game";
  const std::string content = "shared content";
  const fs::path downloaded = dir.write("tmp/abc.part", content);
  dir.write("game/y.bin", "stale and longer than the content");
  const std::string sha = digest_of(content);
  const std::vector<FileEntry> entries = {{"x/one.bin", 14, sha}, {"y.bin", 14, sha}, {"deep/er/z.bin", 14, sha}};

  // Entries after the first are copied first, in order, and then the download is renamed onto the
  // first entry, so the first appears last in the result. Missing parent folders are created, and
  // the longer stale y.bin ends up holding exactly the content.
  const auto placed = place_file(open_dir(root).get(), open_dir(dir.path() / "tmp").get(), "abc.part", entries);
  ASSERT_TRUE(placed) << install_error_message(placed.error());
  ASSERT_EQ(placed->size(), 3u);
  EXPECT_EQ((*placed)[0].first, "y.bin");
  EXPECT_EQ((*placed)[1].first, "deep/er/z.bin");
  EXPECT_EQ((*placed)[2].first, "x/one.bin");
  for (const auto& [path, record] : *placed) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_file(root / path), content);
    EXPECT_EQ(record, (LocalFile{14, sha, mtime_of(root / path)}));
  }
  EXPECT_FALSE(fs::exists(downloaded));
}

TEST(PlaceFile, SingleEntryIsARename) {
  TempDir dir;
  const fs::path downloaded = dir.write("tmp/one.part", "abc");
  struct stat before {};
  ASSERT_EQ(::stat(downloaded.c_str(), &before), 0);
  fs::create_directories(dir.path() / "game");
  const auto placed = place_file(open_dir(dir.path() / "game").get(), open_dir(dir.path() / "tmp").get(), "one.part",
                                 {{"f", 3, kAbcDigest}});
  ASSERT_TRUE(placed);
  ASSERT_EQ(placed->size(), 1u);
  EXPECT_EQ(placed->front().first, "f");
  struct stat after {};
  ASSERT_EQ(::stat((dir.path() / "game/f").c_str(), &after), 0);
  // The same inode shows the download was moved, not copied.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_FALSE(fs::exists(downloaded));
}

// Copies that fill the disk fail with the system's own "no space" error.
TEST(PlaceFile, AFullDiskIsReportedAsSuch) {
  test::SmallDisk disk(512 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.failure();
  // Renaming onto "a" costs no space, but copying for "b" needs another 300 KiB next to the first
  // 300 KiB on a 512 KiB disk.
  const std::string content(300 * 1024, 'x');
  fs::create_directories(disk.path() / "game");
  fs::create_directories(disk.path() / "tmp");
  std::ofstream(disk.path() / "tmp/big.part", std::ios::binary) << content;
  const std::string sha = digest_of(content);

  const auto placed = place_file(open_dir(disk.path() / "game").get(), open_dir(disk.path() / "tmp").get(), "big.part",
                                 {{"a", content.size(), sha}, {"b", content.size(), sha}});
  ASSERT_FALSE(placed);
  // The failure must be an Io error carrying the system's ENOSPC code.
  const auto* io = std::get_if<InstallError::Io>(&placed.error().value);
  ASSERT_NE(io, nullptr) << install_error_message(placed.error());
  EXPECT_EQ(io->error.code, ENOSPC) << io->error.message();
}

TEST(PlaceFile, FailuresKeepEarlierCopiesAndTheDownload) {
  struct Case {
    const char* name;
    std::vector<FileEntry> entries;
    std::string folder;  // a folder where a target file belongs
    std::size_t tag;
    std::string bad_path;  // the path a bad-path failure names; empty for other failures
    std::vector<std::string> copies_kept;
  };
  // Each case fails at a different step: a folder with contents at a copy target, or at the rename
  // target. Others fail on a bad path after one copy has succeeded, or on a bad first path before
  // anything is done. Copies made before the failure remain, and the download stays in place.
  const std::vector<Case> cases = {
      {"folder in the way of a copy",
       {{"x", 3, kAbcDigest}, {"y", 3, kAbcDigest}, {"z", 3, kAbcDigest}},
       "z",
       7,
       "",
       {"y"}},
      {"folder in the way of the rename", {{"x", 3, kAbcDigest}, {"y", 3, kAbcDigest}}, "x", 7, "", {"y"}},
      {"bad later path",
       {{"x", 3, kAbcDigest}, {"y", 3, kAbcDigest}, {"a/../z", 3, kAbcDigest}},
       "",
       5,
       "a/../z",
       {"y"}},
      {"bad first path", {{"/x", 3, kAbcDigest}}, "", 5, "/x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir.path() / "game";
    const fs::path downloaded = dir.write("tmp/abc.part", "abc");
    fs::create_directories(root);
    if (!c.folder.empty()) fs::create_directories(root / c.folder / "inner");
    const auto placed = place_file(open_dir(root).get(), open_dir(dir.path() / "tmp").get(), "abc.part", c.entries);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().value.index(), c.tag) << install_error_message(placed.error());
    const auto* bad = std::get_if<InstallError::BadPath>(&placed.error().value);
    // Only bad-path failures name a path; others compare as an empty string.
    EXPECT_EQ(bad != nullptr ? bad->path : std::string(), c.bad_path);
    for (const auto& kept : c.copies_kept) EXPECT_EQ(read_file(root / kept), "abc") << kept;
    EXPECT_EQ(read_file(downloaded), "abc");
  }
}

}  // namespace
}  // namespace quarvel::core
