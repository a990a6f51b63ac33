// Installs on a full disk: a small tmpfs mounted as the data folder. The install stops with
// a "yer yetmiyor olabilir" text, and the version installed before stays served and whole.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/install/active_version.h"
#include "core/install/install_game.h"
#include "core/install/served_game_dir.h"
#include "support/block_on.h"
#include "support/game_publisher.h"
#include "support/install_fixture.h"
#include "support/install_server.h"

namespace {

using install_test::read_file;

constexpr core::RetrySchedule fast_parts{6, std::chrono::milliseconds(1), 4};
constexpr core::RetrySchedule fast_files{5, std::chrono::milliseconds(1), 4};

const std::map<std::string, std::string> first_files{
    {"index.html", "<html>1.0</html>"},
    {"veri.bin", install_test::noise(1024 * 1024, 1)},
};

class DiskFull : public testing::Test {
 protected:
  install_test::TempDir dir;
  install_test::InstallServer server;
  install_test::GamePublisher publisher{server.served(), dir.path() / "yayin"};
  std::filesystem::path data = dir.path() / "veri";
  std::filesystem::path root = data / "oyun";
  core::GameRootCache cache;
  bool mounted = false;

  // The data folder becomes a tmpfs of `mib` MiB.
  void mount_disk(int mib) {
    std::filesystem::create_directories(data);
    const std::string options = "size=" + std::to_string(mib) + "m";
    if (::mount("qm-test", data.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      const int error = errno;
      GTEST_SKIP() << "mounting a small tmpfs as a full disk is not permitted here ("
                   << std::strerror(error) << "); run as root to test a full disk";
    }
    mounted = true;
  }

  void TearDown() override {
    if (mounted) ::umount2(data.c_str(), MNT_DETACH);
  }

  base::Result<std::string> install() {
    core::InstallSettings s;
    s.resolve_data_dir = [data = data]() -> base::Result<std::filesystem::path> { return data; };
    s.root_cache = &cache;
    s.manifest = server.manifest_settings(publisher.public_key());
    s.client = server.client_settings();
    s.part_retries = fast_parts;
    s.file_retries = fast_files;
    return qm_test::block_on(core::oyun_indir(std::move(s)));
  }

  // The first version installed, whole and served, after the second one failed.
  void expect_first_version_plays() {
    std::optional<core::ActiveVersion> active = core::read_active_version(root);
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->name, "1.0");
    EXPECT_EQ(core::get_served_game_dir(), root / "1.0");
    for (const auto& [path, content] : first_files) {
      EXPECT_EQ(read_file(root / "1.0" / path), content) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "2.0.aciliyor"));
  }
};

TEST_F(DiskFull, TheDownloadRunsOutOfRoom) {
  mount_disk(6);
  if (!mounted) return;
  publisher.publish("1.0", first_files);
  ASSERT_TRUE(install().ok());
  publisher.publish("2.0", {{"index.html", "2.0"}, {"veri.bin", install_test::noise(8 << 20, 2)}},
                    false);
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("diske yazilamadi (yer yetmiyor olabilir): No space left"),
            std::string::npos)
      << result.error();
  expect_first_version_plays();
}

TEST_F(DiskFull, TheUnpackRunsOutOfRoom) {
  // Room for the first version and the new package, not for its unpacked files as well.
  mount_disk(8);
  if (!mounted) return;
  publisher.publish("1.0", first_files);
  ASSERT_TRUE(install().ok());
  publisher.publish(
      "2.0", {{"index.html", "2.0"}, {"veri.bin", install_test::noise(4608 * 1024, 2)}}, false);
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "acilamadi (yer yetmiyor olabilir): No space left on device (os error 28)");
  expect_first_version_plays();
}

TEST_F(DiskFull, AChangedFileUpdateRunsOutOfRoomAndSoDoesTheFullPackage) {
  mount_disk(6);
  if (!mounted) return;
  publisher.publish("1.0", first_files);
  ASSERT_TRUE(install().ok());
  publisher.publish("2.0", {{"index.html", "2.0"},
                            {"veri.bin", first_files.at("veri.bin")},
                            {"buyuk.bin", install_test::noise(8 << 20, 3)}});
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("yer yetmiyor olabilir"), std::string::npos) << result.error();
  expect_first_version_plays();
}

}  // namespace
