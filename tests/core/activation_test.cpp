/*
 * Exercises the switch of an installed game to a new version in a real temporary folder. A staging
 * folder is checked for its entry page; activation then gives it the version's name, writes the
 * `.etkin` marker, changes the served folder and clears the rest of the root. The failure cases
 * break one step and check that the old marker, served folder and files survive. The last test
 * gives the folder listing a readdir replacement that reports errors. The served folder is state
 * outside the temporary folder, so tests that expect it unchanged set it first.
 */
#include "core/install/activation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/install/active_marker.h"
#include "core/install/active_version.h"
#include "core/install/served_game_dir.h"
#include "support/install_fixture.h"
#include "support/recording_steps.h"

namespace {

using install_test::list_names;
using install_test::read_file;
using install_test::write_file;

// A failed stat is reported without ending the test, and the zeroed struct then gives inode 0
// instead of a random number.
ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

class Activation : public testing::Test {
 protected:
  install_test::TempDir dir;
  std::filesystem::path root = dir.path() / "oyun";
  void SetUp() override { std::filesystem::create_directories(root); }
};

TEST_F(Activation, MarkerHoldsOnlyTheNameAndNoTemporaryStays) {
  // An older marker is present so that the write has to replace its text, not add to it.
  write_file(root / ".etkin", "eski");
  ASSERT_TRUE(core::write_active_marker(root, "1.0.3").ok());
  EXPECT_EQ(read_file(root / ".etkin"), "1.0.3");
  EXPECT_FALSE(std::filesystem::exists(root / ".etkin.yeni"));
}

TEST_F(Activation, MarkerInAMissingRootFails) {
  // The folder does not exist, so writing inside it fails with ENOENT, whose system text ends the
  // message.
  auto result = core::write_active_marker(root / "yok", "1.0.3");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "surum yazilamadi: No such file or directory (os error 2)");
}

TEST_F(Activation, AStagingFolderWithoutAnEntryPageAtTheTopIsNoGame) {
  std::filesystem::path staging = core::staging_folder(root, "2.0");
  write_file(root / "paket.indiriliyor.0", "parca");
  write_file(root / "paket.indiriliyor.kimlik", "kimlik");
  // A page in a subfolder must not count. Refusal also empties the root: the staging folder goes
  // together with the downloaded package pieces.
  write_file(staging / "alt" / "index.html", "derinde");
  auto refused = core::require_entry_page(root, staging);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "paket eksik: index.html yok");
  EXPECT_TRUE(list_names(root).empty());

  // Written again because the refusal removed it; an accepted check leaves it in place.
  write_file(root / "paket.indiriliyor.0", "parca");
  write_file(staging / "index.html", "sayfa");
  ASSERT_TRUE(core::require_entry_page(root, staging).ok());
  EXPECT_EQ(list_names(root), (std::vector<std::string>{"2.0.aciliyor", "paket.indiriliyor.0"}));
}

TEST_F(Activation, LeavesOnlyTheNewVersionAndItsMarker) {
  write_file(root / "1.0" / "index.html", "eski");
  write_file(root / "1.0" / "ortak.js", "degismedi");
  write_file(root / ".etkin", "1.0");
  write_file(root / "3.0.aciliyor" / "yarim.js", "baska surum");
  write_file(root / "ilgisiz" / "x", "x");
  write_file(root / "2.0" / "onceki-deneme.js", "eski deneme");  // same name, earlier attempt
  for (std::string leftover : {"paket.indiriliyor", "paket.indiriliyor.kimlik",
                               "paket.indiriliyor.0", "paket.indiriliyor.5"}) {
    write_file(root / leftover, "x");
  }
  std::filesystem::path staging = core::staging_folder(root, "2.0");
  write_file(staging / "index.html", "yeni");
  std::filesystem::create_hard_link(root / "1.0" / "ortak.js", staging / "ortak.js");
  // Taken before activation, because the old version's folder is gone afterwards. An equal inode
  // later shows that the linked file was kept and not copied, and that removing the old name left
  // its bytes alone.
  ino_t shared = inode_of(root / "1.0" / "ortak.js");

  auto result = core::activate_version(root, "2.0", staging);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, root / "2.0");
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "2.0"}));
  EXPECT_EQ(list_names(root / "2.0"), (std::vector<std::string>{"index.html", "ortak.js"}));
  EXPECT_EQ(read_file(root / "2.0" / "ortak.js"), "degismedi");
  EXPECT_EQ(inode_of(root / "2.0" / "ortak.js"), shared);
  EXPECT_EQ(core::read_active_version(root)->name, "2.0");
  EXPECT_EQ(core::get_served_game_dir(), root / "2.0");
}

TEST_F(Activation, AFailedMarkerKeepsTheOldVersionServed) {
  write_file(root / "1.0" / "index.html", "eski");
  write_file(root / ".etkin", "1.0");
  core::set_served_game_dir(root / "1.0");
  std::filesystem::create_directories(root / ".etkin.yeni");  // cannot be opened as a file
  std::filesystem::path staging = core::staging_folder(root, "2.0");
  write_file(staging / "index.html", "yeni");

  auto result = core::activate_version(root, "2.0", staging);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "surum yazilamadi: Is a directory (os error 21)");
  EXPECT_EQ(read_file(root / ".etkin"), "1.0");
  EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
  EXPECT_TRUE(std::filesystem::exists(root / "1.0" / "index.html"));
  // The staging folder already has its final name when the marker fails, so the new files stand
  // beside the old version still in use.
  EXPECT_TRUE(std::filesystem::exists(root / "2.0" / "index.html"));
}

TEST_F(Activation, AStagingFolderWhoseFlushFailedIsDeletedAndTheOldVersionStays) {
  write_file(root / "1.0" / "index.html", "eski");
  write_file(root / ".etkin", "1.0");
  core::set_served_game_dir(root / "1.0");
  std::filesystem::path staging = core::staging_folder(root, "2.0");
  write_file(staging / "index.html", "yeni");
  install_test::RecordingSteps::Options options;
  options.base = root;
  // Makes the flush report an I/O error, which must end activation before the marker or the served
  // folder changes.
  options.refuse_file_system_sync = true;
  install_test::RecordingSteps steps(options);

  auto result = core::activate_version(root, "2.0", staging, steps);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "paket yerlestirilemedi: Input/output error (os error 5)");
  // Its files may have the listed lengths without their bytes on disk: never trusted again.
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0"}));
  EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
}

TEST_F(Activation, StagingThatIsAlreadyTheTargetIsKept) {
  write_file(root / "2.0" / "index.html", "yeni");
  // Source and target are the same path, so clearing the target first, as for an earlier attempt,
  // would delete the files being installed.
  auto result = core::activate_version(root, "2.0", root / "2.0");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(root / "2.0" / "index.html"), "yeni");
}

}  // namespace

namespace listing {
// readdir that loses the second version folder it meets with an I/O error, or that fails
// every read.
int folders_seen = 0;
bool fail_always = false;
struct dirent* flaky_readdir(DIR* dir) {
  if (fail_always) {
    errno = EIO;
    return nullptr;
  }
  struct dirent* entry = ::readdir(dir);
  // Dot entries, which include `.` and `..`, and entries that are not folders never reach the
  // counter, because && stops before it.
  if (entry != nullptr && entry->d_name[0] != '.' && entry->d_type == DT_DIR &&
      ++folders_seen == 2) {
    // readdir returns null both at the end and on failure; only errno tells the two apart.
    errno = EIO;
    return nullptr;
  }
  return entry;
}
}  // namespace listing

TEST_F(Activation, AnUnreadableEntryIsSkippedAndTheListingGoesOn) {
  for (const char* name : {"0.9", "1.0", "1.1", "2.0.aciliyor", "baska"}) {
    std::filesystem::create_directories(root / name);
  }
  write_file(root / ".etkin", "1.0");
  // The link leads to a real folder, so a check that follows links would list it.
  std::filesystem::create_directory_symlink(dir.path(), root / "baglanti");

  // The counter keeps its value between listings and has to start at zero for the second folder to
  // be the one that fails.
  listing::folders_seen = 0;
  listing::fail_always = false;
  std::vector<std::filesystem::path> folders = core::list_folders(root, listing::flaky_readdir);
  // One of the five folders is lost with the failed read; every other one is still listed,
  // and neither the file nor the link to a folder is.
  EXPECT_EQ(folders.size(), 4u);
  for (const auto& folder : folders) {
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder))) << folder;
  }

  // When every read fails, the listing must still end instead of retrying forever.
  listing::fail_always = true;
  EXPECT_TRUE(core::list_folders(root, listing::flaky_readdir).empty());
  EXPECT_EQ(core::list_folders(root).size(), 5u);
}
