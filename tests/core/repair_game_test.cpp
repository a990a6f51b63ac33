/*
 * Tests the repair that deletes the whole game root so that the game can be installed afresh, and
 * the cleanup of folders that an interrupted repair left behind. A repair finds the data folder
 * through a resolver, needs the same lock as an install, and also resets the served game folder.
 * The failure cases check that a refused repair leaves both the files and that served folder as
 * they were.
 */
#include "core/install/repair_game.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/install/active_version.h"
#include "core/install/install_lock.h"
#include "core/install/served_game_dir.h"
#include "support/install_fixture.h"
#include "support/recording_steps.h"

namespace {

using install_test::write_file;

class RepairGame : public testing::Test {
 protected:
  install_test::TempDir dir;
  std::filesystem::path data = dir.path() / "com.quillmarrow.game";
  // The members initialize in order of declaration: the root is built from the data folder, and
  // that from the temporary one.
  std::filesystem::path root = data / "oyun";
  core::GameRootCache cache;
  // The lambda reads the fixture's data path when it is called, so it must not outlive the
  // fixture.
  core::DataDirResolver resolver = [this]() -> base::Result<std::filesystem::path> { return data; };
};

TEST_F(RepairGame, DeletesTheWholeGameRootAndNothingBesideIt) {
  write_file(root / "1.0" / "index.html", "oyun");
  write_file(root / "2.0.aciliyor" / "a.js", "yarim");
  write_file(root / ".etkin", "1.0");
  write_file(root / "paket.indiriliyor.kimlik", "abc");
  write_file(root / "paket.indiriliyor.3", "parca");
  write_file(data / "gpu-tercihi.json", "{}");
  write_file(data / "medya" / "resim.png", "png");
  core::set_served_game_dir(root / "1.0");

  ASSERT_TRUE(core::repair_game(cache, resolver).ok());
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_EQ(core::get_served_game_dir(), std::nullopt);
  EXPECT_EQ(core::read_active_version(root), std::nullopt);
  EXPECT_EQ(install_test::list_names(data),
            (std::vector<std::string>{"gpu-tercihi.json", "medya"}));

  // a second repair finds nothing to delete and still succeeds
  core::set_served_game_dir(root / "1.0");
  // The served folder is set again although the root is gone, which shows that it is reset even
  // when there is nothing to delete.
  ASSERT_TRUE(core::repair_game(cache, resolver).ok());
  EXPECT_EQ(core::get_served_game_dir(), std::nullopt);
}

TEST_F(RepairGame, WhatARepairCutShortLeftGoesAndNothingElse) {
  write_file(data / "oyun.silinecek-0badf00d" / "1.0" / "index.html", "yarim silinmis");
  write_file(data / "oyun.silinecek-12345678" / ".etkin", "1.0");
  // It shares the prefix of the leftovers but is a plain file, so matching by name alone would
  // delete too much.
  write_file(data / "oyun.silinecek-notlar.txt", "bir dosya, klasor degil");
  write_file(root / ".etkin", "2.0");
  write_file(root / "2.0" / "index.html", "oyun");
  write_file(data / "medya" / "resim.png", "png");
  install_test::RecordingSteps::Options options;
  // The recorded paths are relative to this base, which is why the data folder itself appears as
  // ".".
  options.base = data;
  install_test::RecordingSteps steps(options);

  core::remove_repair_leftovers(data, steps);
  EXPECT_EQ(install_test::list_names(data),
            (std::vector<std::string>{"medya", "oyun", "oyun.silinecek-notlar.txt"}));
  // The folder's entries are on disk before any trash goes: the rename that made it stays.
  std::vector<std::string> lines = steps.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "sync .");
  // The order in which the two folders are removed is not fixed, so only the lines after the sync
  // are sorted. Sorting all of them would hide a sync that came too late.
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines[1], "remove_tree oyun.silinecek-0badf00d");
  EXPECT_EQ(lines[2], "remove_tree oyun.silinecek-12345678");
  EXPECT_EQ(core::read_active_version(root)->name, "2.0");
}

TEST_F(RepairGame, UnresolvedDataFolderChangesNothing) {
  core::set_served_game_dir(root / "1.0");
  core::DataDirResolver failing = []() -> base::Result<std::filesystem::path> {
    return base::err("HOME yok");
  };
  auto result = core::repair_game(cache, failing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "veri klasoru bulunamadi: HOME yok");
  // The data folder is resolved before any state changes.
  EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
}

TEST_F(RepairGame, IsRefusedWhileAnInstallRunsAndWorksAfterIt) {
  write_file(root / "paket.indiriliyor.0", "indirilen");
  core::set_served_game_dir(root / "1.0");
  {
    // The guard holds the lock until this block ends; the repair after the block succeeds because
    // the guard's destructor has released it.
    std::optional<core::InstallGuard> install = core::try_lock_install();
    ASSERT_TRUE(install.has_value());
    EXPECT_FALSE(core::try_lock_install().has_value());  // a second install is refused too

    auto result = core::repair_game(cache, resolver);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "baska bir kurulum suruyor");
    EXPECT_TRUE(std::filesystem::exists(root / "paket.indiriliyor.0"));
    EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
  }
  ASSERT_TRUE(core::repair_game(cache, resolver).ok());
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
