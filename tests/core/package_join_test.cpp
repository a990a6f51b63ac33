/*
 * Exercises the package's part files on a real temporary folder: keeping or dropping them by
 * identity, joining them into one file, and clearing the game root before a full install. Each
 * test lays out its own files, calls one core function and then reads back names and contents, so
 * what is left on disk decides the result. The served game folder is state held outside the
 * fixture and the disk, so it is set and checked separately.
 */
#include "core/install/package_join.h"

#include <gtest/gtest.h>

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
  // The gap between 0 and 5 is deliberate ground to cover: a cleanup that stopped at the first
  // absent number would leave part 5 behind.
  void write_parts() {
    write_file(root / "paket.indiriliyor.0", "ilk");
    write_file(root / "paket.indiriliyor.5", "son");
  }
};

TEST_F(PackageParts, IdentityOfTheSamePackageKeepsThePartsWhateverItsCase) {
  write_parts();
  write_file(root / "paket.indiriliyor.kimlik", std::string(64, 'A') + "\n");
  ASSERT_TRUE(core::keep_parts_of_package(root, hash).ok());
  EXPECT_EQ(read_file(root / "paket.indiriliyor.0"), "ilk");
  // A match leaves the identity file as it was, upper case and line break included, instead of
  // rewriting it.
  EXPECT_EQ(read_file(root / "paket.indiriliyor.kimlik"), std::string(64, 'A') + "\n");
}

TEST_F(PackageParts, OtherOrMissingIdentityStartsFromZero) {
  for (std::string identity : {std::string(64, 'b'), std::string()}) {
    write_parts();
    std::filesystem::remove(root / "paket.indiriliyor.kimlik");
    if (!identity.empty()) write_file(root / "paket.indiriliyor.kimlik", identity);
    // The mixed-case hash shows that the new identity is stored exactly as passed in, with no
    // change of case.
    ASSERT_TRUE(core::keep_parts_of_package(root, "ABC" + hash.substr(3)).ok());
    EXPECT_EQ(list_names(root), (std::vector<std::string>{"paket.indiriliyor.kimlik"}));
    EXPECT_EQ(read_file(root / "paket.indiriliyor.kimlik"), "ABC" + hash.substr(3));
  }
}

TEST_F(PackageParts, JoinWritesThePartsInOrderAndHashesWhatItWrote) {
  std::string first(1500000, 'x');  // more than the 1 MiB buffer
  write_file(root / "paket.indiriliyor.0", first);
  write_file(root / "paket.indiriliyor.1", "kuyruk");
  auto joined = core::join_parts(root, 2, root / "paket.indiriliyor");
  ASSERT_TRUE(joined.ok()) << joined.error();
  // 1500000 bytes of the first part plus the 6 of the second.
  EXPECT_EQ(joined->bytes, 1500006u);
  EXPECT_EQ(joined->sha256, *core::sha256_hex(first + "kuyruk"));
  EXPECT_EQ(read_file(root / "paket.indiriliyor"), first + "kuyruk");
}

TEST_F(PackageParts, JoinReadsAPartToItsEndEvenPastItsRange) {
  // A part longer than its range is read whole: the size check after the join refuses it.
  write_file(root / "paket.indiriliyor.0", "fazladan");
  // The call gets a count of parts but no ranges, so all 8 bytes of "fazladan" are copied.
  auto joined = core::join_parts(root, 1, root / "paket.indiriliyor");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined->bytes, 8u);
}

TEST_F(PackageParts, JoinFailsOnAMissingPart) {
  write_file(root / "paket.indiriliyor.0", "ilk");
  auto joined = core::join_parts(root, 2, root / "paket.indiriliyor");
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), "parca acilamadi: No such file or directory (os error 2)");
}

TEST_F(PackageParts, PrepareClearsEveryFolderAndTheMarkerButNotTheDataFolder) {
  write_file(root / "1.0" / "index.html", "eski");
  write_file(root / "2.0.aciliyor" / "a.js", "yarim");
  write_file(root / ".etkin", "1.0");
  write_file(root / "paket.indiriliyor", "dogrulanmis paket");
  write_file(dir.path() / "medya" / "a.png", "x");
  write_file(dir.path() / "medya-paketi.indiriliyor", "x");
  write_file(dir.path() / "gpu-tercihi.json", "{}");
  core::set_served_game_dir(root / "1.0");

  core::prepare_full_install(root);
  EXPECT_EQ(core::get_served_game_dir(), std::nullopt);
  // The package file has to outlive the clearing.
  EXPECT_EQ(list_names(root), (std::vector<std::string>{"paket.indiriliyor"}));
  EXPECT_EQ(list_names(dir.path()), (std::vector<std::string>{"gpu-tercihi.json", "oyun"}));
}

}  // namespace
