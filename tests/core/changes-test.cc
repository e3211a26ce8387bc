#include "core/changes.h"

#include "core/scan.h"
#include "core/state.h"
#include "tests/support/temp-dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace quarvel::core {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A record of the files as they are on disk now.
LocalFile seen(const fs::path& file) {
  const auto meta = file_size_and_mtime(file);
  EXPECT_TRUE(meta.has_value()) << file;
  return meta ? LocalFile{meta->first, std::string(64, 'a'), meta->second} : LocalFile{};
}

InstallState record_of(const fs::path& game, const std::vector<std::string>& paths) {
  InstallState record;
  record.game = "g";
  record.executable = "bin/g";
  for (const auto& p : paths) record.files[p] = seen(game / p);
  record.complete = true;
  return record;
}

TEST(ChangedFiles, ReportsRecordedFilesWhoseSizeOrTimeMovedOrThatAreGone) {
  TempDir dir;
  const auto& game = dir.path();
  for (const auto* name : {"same", "touched", "resized", "gone", "swapped", "sub/deep"}) dir.write(name, "12345");
  auto record = record_of(game, {"same", "touched", "resized", "gone", "swapped", "sub/deep"});
  record.files["a/../same"] = record.files["same"];  // refused by the path check

  fs::last_write_time(game / "touched", fs::last_write_time(game / "touched") + std::chrono::seconds(3));
  dir.write("resized", "123456");
  fs::remove(game / "gone");
  // Same length, same time, other content: only metadata is compared.
  const auto time = fs::last_write_time(game / "swapped");
  dir.write("swapped", "abcde");
  fs::last_write_time(game / "swapped", time);

  EXPECT_EQ(changed_files(record, game), (std::vector<std::string>{"a/../same", "gone", "resized", "touched"}));
  EXPECT_TRUE(changed_files(InstallState{}, game).empty());
}

// A link where a recorded file or folder belongs is a changed file, even
// when what it points at has the recorded size and time; an uninstall
// removes such a link itself and never what lies behind it.
TEST(ChangedFiles, LinksAreChangesAndUninstallNeverRemovesThroughThem) {
  TempDir outside;
  outside.write("folder/data.pak", "12345");
  outside.write("file", "12345");
  TempDir dir;
  const auto game = dir.path() / "game";
  dir.write("game/data/data.pak", "12345");
  dir.write("game/file", "12345");
  dir.write("game/plain", "12345");
  auto record = record_of(game, {"data/data.pak", "file", "plain"});
  record.files["data/data.pak"] = seen(outside.path() / "folder/data.pak");
  record.files["file"] = seen(outside.path() / "file");
  fs::remove_all(game / "data");
  fs::remove(game / "file");
  fs::create_directory_symlink(outside.path() / "folder", game / "data");
  fs::create_symlink(outside.path() / "file", game / "file");

  EXPECT_EQ(changed_files(record, game), (std::vector<std::string>{"data/data.pak", "file"}));

  ASSERT_TRUE(save_install_state(game, record).has_value());
  EXPECT_EQ(uninstall_files(game), 2u) << "the plain file and the file link itself";
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "file")));
  EXPECT_EQ(test::read_file(outside.path() / "file"), "12345");
  EXPECT_EQ(test::read_file(outside.path() / "folder/data.pak"), "12345");
}

TEST(UninstallFiles, RemovesRecordedFilesPrunesFoldersAndKeepsWhatItDoesNotOwn) {
  TempDir outside;
  const auto victim = outside.write("victim", "keep me");
  TempDir dir;
  const auto game = dir.path() / "game";
  for (const auto* name : {"bin/g", "data/a/b/c.pak", "shared/x", "readonly", "missing"})
    dir.write(("game/" + std::string(name)), "x");
  dir.write("game/shared/saves.dat", "written by the game");
  auto record = record_of(game, {"bin/g", "data/a/b/c.pak", "shared/x", "readonly", "missing"});
  fs::remove(game / "missing");
  record.files["../../" + outside.path().filename().string() + "/victim"] = LocalFile{};  // refused, never removed
  ASSERT_TRUE(save_install_state(game, record).has_value());
  dir.write("game/.quarvel/tmp/abc.part", "partial");
  ASSERT_EQ(::chmod((game / "readonly").c_str(), 0444), 0);

  EXPECT_EQ(uninstall_files(game), 4u);
  EXPECT_FALSE(fs::exists(game / "bin"));
  EXPECT_FALSE(fs::exists(game / "data"));
  EXPECT_FALSE(fs::exists(game / "readonly"));
  EXPECT_FALSE(fs::exists(game / "shared/x"));
  EXPECT_FALSE(fs::exists(state_dir(game)));
  EXPECT_EQ(test::read_file(game / "shared/saves.dat"), "written by the game");
  EXPECT_EQ(test::read_file(victim), "keep me");

  // A second run finds no record; once the leftover is gone the folder goes too.
  fs::remove_all(game / "shared");
  EXPECT_EQ(uninstall_files(game), 0u);
  EXPECT_FALSE(fs::exists(game));
}

// An uninstall stopped half-way can leave folders that held recorded files
// emptied but not removed; the next one prunes them whether or not their
// files are still there, and with them the game directory.
TEST(UninstallFiles, PrunesTheFoldersOfRecordedFilesAlreadyGone) {
  TempDir dir;
  const auto game = dir.path() / "game";
  const std::vector<std::string> paths = {"bin/g", "data/a/b/c.pak", "data/a/d.pak", "data/e/f.pak"};
  for (const auto& path : paths) dir.write("game/" + path, "x");
  ASSERT_TRUE(save_install_state(game, record_of(game, paths)).has_value());
  for (const auto* gone : {"bin/g", "data/a/b/c.pak", "data/e/f.pak"}) fs::remove(game / gone);

  EXPECT_EQ(uninstall_files(game), 1u);
  EXPECT_FALSE(fs::exists(game));
}

TEST(UninstallFiles, EmptyRecordRemovesOnlyTheStateFolderAndTheEmptyDirectory) {
  TempDir dir;
  const auto game = dir.path() / "game";
  ASSERT_TRUE(save_install_state(game, record_of(game, {})).has_value());
  EXPECT_EQ(uninstall_files(game), 0u);
  EXPECT_FALSE(fs::exists(game));
  EXPECT_TRUE(fs::exists(dir.path()));
}

TEST(UninstallFiles, UnreadableRecordLeavesEveryGameFile) {
  TempDir dir;
  const auto game = dir.path() / "game";
  dir.write("game/bin/g", "x");
  ASSERT_TRUE(save_install_state(game, record_of(game, {"bin/g"})).has_value());
  dir.write("game/.quarvel/state.json", "{not json");

  EXPECT_EQ(uninstall_files(game), 0u);
  EXPECT_EQ(test::read_file(game / "bin/g"), "x");
  EXPECT_FALSE(fs::exists(state_dir(game)));
}

}  // namespace
}  // namespace quarvel::core
