/*
 * Tests the part files of a package as they lie on disk, without a joined copy: which package they
 * belong to, how large they were before a run, and how they read as one stream. The stream takes a
 * list of paths in order and answers size, hash and reads at an offset as if the parts were a
 * single file. The last test covers the clearing of the game root, which spares the parts and,
 * when one is named, the active version's folder.
 */
#include "core/install/package_parts.h"

#include <gtest/gtest.h>

#include "core/install/part_stream.h"
#include "core/install/prepare_full_install.h"
#include "core/install/served_game_dir.h"
#include "core/sha256.h"
#include "support/install_fixture.h"

namespace {

using install_test::list_names;
using install_test::read_file;
using install_test::write_file;

class PackageParts : public testing::Test {
 protected:
  install_test::TempDir dir;
  std::filesystem::path root = dir.path() / "oyun";
  const std::string hash = std::string(64, 'a');
  void SetUp() override { std::filesystem::create_directories(root); }
  void write_parts() {
    write_file(root / "paket.indiriliyor.0", "ilk");
    write_file(root / "paket.indiriliyor.5", "son");
  }
};

TEST_F(PackageParts, TheIdentityNamesThePackageWhateverItsCaseAndWhiteSpace) {
  write_file(root / "paket.indiriliyor.kimlik", std::string(64, 'A') + "\n");
  EXPECT_TRUE(core::parts_are_of_package(root, hash));
  // 63 letters are a true prefix of the hash, so a comparison that accepted a prefix would wrongly
  // match here.
  for (std::string identity : {std::string(64, 'b'), std::string(63, 'a')}) {
    write_file(root / "paket.indiriliyor.kimlik", identity);
    EXPECT_FALSE(core::parts_are_of_package(root, hash)) << identity;
  }
  std::filesystem::remove(root / "paket.indiriliyor.kimlik");
  EXPECT_FALSE(core::parts_are_of_package(root, hash));

  ASSERT_TRUE(core::write_package_identity(root, "ABC" + hash.substr(3)).ok());
  EXPECT_EQ(read_file(root / "paket.indiriliyor.kimlik"), "ABC" + hash.substr(3));
  EXPECT_TRUE(core::parts_are_of_package(root, "abc" + hash.substr(3)));
}

TEST_F(PackageParts, WhatARunWroteIsGivenBackToTheSizesItStartedFrom) {
  write_file(root / "paket.indiriliyor.0", "ilk");
  const std::vector<std::uint64_t> start = core::part_file_sizes(root);
  // Slot i holds the size of part i, and a part with no file counts as 0, so only "ilk" gives a
  // nonzero entry.
  EXPECT_EQ(start, (std::vector<std::uint64_t>{3, 0, 0, 0, 0, 0}));
  write_file(root / "paket.indiriliyor.0", "ilk ve sonrasi");
  write_file(root / "paket.indiriliyor.2", "bu kosuda");
  // Part 0 shrinks from 14 bytes to its first 3, which is right only because the run kept the old
  // bytes in front. Part 2 started at 0, so its file is deleted and not left empty.
  core::give_back_part_bytes(root, start);
  EXPECT_EQ(read_file(root / "paket.indiriliyor.0"), "ilk");
  EXPECT_EQ(list_names(root), (std::vector<std::string>{"paket.indiriliyor.0"}));
}

// The parts as one stream: what the hash and the zip reader see.
std::vector<std::filesystem::path> parts(const std::filesystem::path& root, int count) {
  // The paths are built without looking at the disk, so a test can also name a part that does not
  // exist.
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < count; ++i)
    files.push_back(root / ("paket.indiriliyor." + std::to_string(i)));
  return files;
}

TEST_F(PackageParts, StreamReadsThePartsInOrderAndHashesThemWhereTheyLie) {
  std::string first(1500000, 'x');  // more than one 1 MiB read
  write_file(root / "paket.indiriliyor.0", first);
  // An empty part in the middle must neither end the stream early nor shift the offsets of the
  // part after it.
  write_file(root / "paket.indiriliyor.1", "");
  write_file(root / "paket.indiriliyor.2", "kuyruk");
  auto stream = core::PartStream::open(parts(root, 3));
  ASSERT_TRUE(stream.ok()) << stream.error();
  EXPECT_EQ((*stream)->size(), 1500006u);
  auto digest = (*stream)->hash();
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(digest->bytes, 1500006u);
  EXPECT_EQ(digest->sha256, *core::sha256_hex(first + "kuyruk"));
  // Reads across the seams, the empty part included, and at the end.
  char buffer[10];
  // The read takes 2 bytes from the first part, none from the empty one and 6 from the last. The
  // buffer has room for 10, but the stream ends there, so 8 is returned.
  ASSERT_EQ((*stream)->read_at(1499998, buffer, sizeof buffer), 8);
  EXPECT_EQ(std::string(buffer, 8), "xxkuyruk");
  // An offset equal to the size is the end of the stream and gives 0, not an error.
  EXPECT_EQ((*stream)->read_at(1500006, buffer, sizeof buffer), 0);
  // Nothing joined was written.
  EXPECT_EQ(list_names(root).size(), 3u);
}

TEST_F(PackageParts, StreamFailsOnAMissingPart) {
  write_file(root / "paket.indiriliyor.0", "ilk");
  // The missing part is found on opening, before anything is read or hashed.
  auto stream = core::PartStream::open(parts(root, 2));
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error(), "parca acilamadi: No such file or directory (os error 2)");
}

TEST_F(PackageParts, PrepareKeepsTheActiveVersionAndClearsEveryOtherFolder) {
  write_file(root / "1.0" / "index.html", "eski");
  write_file(root / "0.9" / "index.html", "daha eski");
  write_file(root / "2.0.aciliyor" / "a.js", "yarim");
  write_file(root / ".etkin", "1.0");
  write_file(root / "paket.indiriliyor.0", "dogrulanmis parca");
  write_file(dir.path() / "medya" / "a.png", "x");
  write_file(dir.path() / "medya-paketi.indiriliyor", "x");
  write_file(dir.path() / "gpu-tercihi.json", "{}");
  core::set_served_game_dir(root / "1.0");

  core::prepare_full_install(root, root / "1.0");
  // The folder that is kept also stays the served one.
  EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "1.0", "paket.indiriliyor.0"}));
  EXPECT_EQ(read_file(root / "1.0" / "index.html"), "eski");
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"gpu-tercihi.json", "oyun"}));

  // With no version to spare, the 1.0 folder goes as well, while the marker and the part remain.
  core::prepare_full_install(root, std::nullopt);
  EXPECT_EQ(list_names(root), (std::vector<std::string>{".etkin", "paket.indiriliyor.0"}));
}

}  // namespace
