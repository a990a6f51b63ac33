// Installs on a full disk: a small tmpfs mounted as the data folder. An update that cannot fit
// is refused before anything is downloaded or written; one that meets a full disk on the way
// (something else took the room after the check) gives back what it wrote and never falls
// back to the full package; and the version installed before stays served and whole.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/install/active_version.h"
#include "core/install/install_game.h"
#include "core/install/served_game_dir.h"
#include "support/block_on.h"
#include "support/game_publisher.h"
#include "support/install_fixture.h"
#include "support/install_server.h"
#include "support/recording_steps.h"

namespace {

using install_test::read_file;

constexpr core::RetrySchedule fast_parts{6, std::chrono::milliseconds(1), 4};
constexpr core::RetrySchedule fast_files{5, std::chrono::milliseconds(1), 4};
constexpr std::uint64_t mib = 1024 * 1024;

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
  std::filesystem::path filler = data / "baska-bir-program.bin";
  core::GameRootCache cache;
  bool mounted = false;

  // The data folder becomes a tmpfs of `mib` MiB.
  void mount_disk(int size_mib) {
    std::filesystem::create_directories(data);
    const std::string options = "size=" + std::to_string(size_mib) + "m";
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

  std::uint64_t free_bytes() {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(data.c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }

  // Something else takes all of the disk but `left` bytes.
  void fill_disk_but(std::uint64_t left) {
    const std::uint64_t take = free_bytes() - left;
    std::ofstream out(filler, std::ios::binary);
    const std::string chunk(64 * 1024, 'x');
    for (std::uint64_t written = 0; written < take; written += chunk.size()) {
      out.write(chunk.data(), static_cast<std::streamsize>(
                                  std::min<std::uint64_t>(chunk.size(), take - written)));
    }
  }

  base::Result<std::string> install(std::shared_ptr<core::DurableSteps> steps = nullptr) {
    core::InstallSettings s;
    s.resolve_data_dir = [data = data]() -> base::Result<std::filesystem::path> { return data; };
    s.root_cache = &cache;
    s.manifest = server.manifest_settings(publisher.public_key());
    s.client = server.client_settings();
    s.part_retries = fast_parts;
    s.file_retries = fast_files;
    s.steps = std::move(steps);
    return qm_test::block_on(core::oyun_indir(std::move(s)));
  }

  // At the "indirme" checkpoint (the room checked, the downloads next) the disk is filled up
  // to `left` bytes; `free_then` is what was free just before.
  std::shared_ptr<install_test::RecordingSteps> fill_before_download(std::uint64_t left,
                                                                     std::uint64_t& free_then) {
    install_test::RecordingSteps::Options options;
    options.on_checkpoint = [this, left, &free_then](std::string_view name) {
      if (name != "indirme") return;
      free_then = free_bytes();
      fill_disk_but(left);
    };
    return std::make_shared<install_test::RecordingSteps>(options);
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

TEST_F(DiskFull, AnUpdateThatCannotFitIsRefusedBeforeAnyDownloadAndTheDiskStaysAsItWas) {
  mount_disk(6);
  if (!mounted) return;
  // 8 MiB that do not compress: as a package (and 8 more unpacked), or as one changed file.
  for (const bool with_list : {false, true}) {
    SCOPED_TRACE(with_list ? "changed files" : "full package");
    std::filesystem::remove_all(root);
    publisher.publish("1.0", first_files, with_list);
    ASSERT_TRUE(install().ok());
    publisher.publish("2.0",
                      {{"index.html", "2.0"},
                       {"veri.bin", first_files.at("veri.bin")},
                       {"buyuk.bin", install_test::noise(8 * mib, 2)}},
                      with_list);
    server.clear_log();
    const std::uint64_t free_before = free_bytes();

    auto result = install();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("yer yetmiyor olabilir: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find(" MB gerekiyor, diskte " + std::to_string(free_before / mib) +
                                  " MB bos"),
              std::string::npos)
        << result.error();
    EXPECT_TRUE(server.requested_under("/paket/").empty());
    EXPECT_TRUE(server.requested_under("/depo/").empty());
    EXPECT_EQ(free_bytes(), free_before);
    expect_first_version_plays();
  }
}

TEST_F(DiskFull, APackageDownloadThatMeetsAFullDiskGivesBackWhatItWrote) {
  mount_disk(8);
  if (!mounted) return;
  publisher.publish("1.0", first_files, false);
  ASSERT_TRUE(install().ok());
  publisher.publish("2.0", {{"index.html", "2.0"}, {"veri.bin", install_test::noise(2 * mib, 2)}},
                    false);
  std::uint64_t free_then = 0;
  auto result = install(fill_before_download(512 * 1024, free_then));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "diske yazilamadi (yer yetmiyor olabilir): No space left on device (os error 28)");
  std::filesystem::remove(filler);
  // What the part took is back: the room is what it was when the download began.
  EXPECT_EQ(free_bytes(), free_then);
  EXPECT_FALSE(std::filesystem::exists(root / "paket.indiriliyor.0"));
  expect_first_version_plays();
}

TEST_F(DiskFull, AChangedFileUpdateThatMeetsAFullDiskEndsWithoutThePackage) {
  mount_disk(8);
  if (!mounted) return;
  publisher.publish("1.0", first_files);
  ASSERT_TRUE(install().ok());
  publisher.publish("2.0", {{"index.html", "2.0"},
                            {"veri.bin", first_files.at("veri.bin")},
                            {"buyuk.bin", install_test::noise(3 * mib, 3)}});
  server.clear_log();
  const std::uint64_t free_before = free_bytes();
  std::uint64_t free_then = 0;
  auto result = install(fill_before_download(512 * 1024, free_then));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "diske yazilamadi (yer yetmiyor olabilir): No space left on device (os error 28)");
  EXPECT_FALSE(server.requested_under("/depo/").empty());
  EXPECT_TRUE(server.requested_under("/paket/").empty());
  std::filesystem::remove(filler);
  EXPECT_EQ(free_bytes(), free_before);
  expect_first_version_plays();
}

TEST_F(DiskFull, TheUnpackRunsOutOfRoom) {
  // A package of well-compressed files passes the check (it counts the package's own size
  // for the unpacked files) and fills the disk while it is unpacked.
  mount_disk(8);
  if (!mounted) return;
  publisher.publish("1.0", first_files, false);
  ASSERT_TRUE(install().ok());
  publisher.publish("2.0", {{"index.html", "2.0"}, {"sifir.bin", std::string(9 * mib, '\0')}},
                    false);
  auto result = install();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "acilamadi (yer yetmiyor olabilir): No space left on device (os error 28)");
  expect_first_version_plays();
}

}  // namespace
