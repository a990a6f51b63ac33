/*
 * Checks the application manifest, its window icon, the version parser and the thread on which the
 * manifest is built. `build_manifest` takes a table of embedded assets, here an empty one shared
 * by the tests, and returns either the manifest or an error text. `build_manifest_on_thread` runs
 * such a builder on another thread and hands back the bare manifest, so a failure has no way to
 * return and ends the process instead. Those cases therefore run as death tests.
 */
#include "app/manifest/app_manifest.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "app/manifest/manifest_thread.h"
#include "app/manifest/window_icon.h"
#include "build_settings.h"

namespace {

using nlohmann::json;

const app::EmbeddedAssetTable empty_table{};

TEST(BuildManifest, IdentityWindowAndPluginSettings) {
  auto manifest = app::build_manifest(empty_table);
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  const auto& config = manifest->config;
  EXPECT_EQ(config.product_name, "Quillmarrow");
  EXPECT_EQ(config.version, "1.0.20");
  EXPECT_EQ(config.identifier, "com.quillmarrow.game");
  // The version stands twice in the manifest, as text in `config` and as numbers in `package`, and
  // both must agree. The two empty fields are the pre-release and build parts.
  EXPECT_EQ(manifest->package.version, (app::SemanticVersion{1, 0, 20, "", ""}));
  EXPECT_EQ(manifest->package.authors, std::vector<std::string>{"you"});

  ASSERT_EQ(config.windows.size(), 1u);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "oyun");
  EXPECT_EQ(window.url, "kabuk.html");
  EXPECT_EQ(window.title, "Quillmarrow - Darid EDU");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(1600, 900));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(1024, 576));
  EXPECT_TRUE(window.center);
  EXPECT_TRUE(window.fullscreen);
  EXPECT_TRUE(window.dark_theme);
  EXPECT_FALSE(window.drag_drop_enabled);
  EXPECT_TRUE(window.create);
  EXPECT_EQ((std::array<int, 4>{window.background.r, window.background.g, window.background.b,
                                window.background.a}),
            (std::array<int, 4>{5, 7, 12, 255}));

  // The expected addresses are composed from the build's own settings, so the test follows
  // whatever servers a build names. The JSON array also fixes their order: update server first,
  // API server second.
  const std::string update(build_settings::update_server), api(build_settings::api_server);
  EXPECT_EQ(
      config.plugin_settings.at("updater"),
      (json{{"endpoints", {update + "/guncelleme/latest.json", api + "/guncelleme/latest.json"}},
            {"pubkey", std::string(build_settings::public_key)},
            {"windows", {{"installMode", "passive"}}}}));
  EXPECT_EQ(config.plugin_settings.at("deep-link")["desktop"]["schemes"],
            json::array({"quillmarrow"}));
  EXPECT_EQ(config.plugin_settings.size(), 2u);
  ASSERT_TRUE(config.default_window_icon.has_value());
  EXPECT_EQ(config.default_window_icon->width, 32);
  EXPECT_EQ(config.default_window_icon->height, 32);
  // 32 x 32 pixels of four bytes each make 4096.
  EXPECT_EQ(config.default_window_icon->rgba.size(), 4096u);
  // An empty table still yields an asset source, which then lists no files.
  ASSERT_NE(config.assets, nullptr);
  EXPECT_TRUE(config.assets->list().empty());
}

// The installer's 32 x 32 desktop icon (icons/, made by scripts/make-icons) shows the same
// picture as the window: when one changes without the other, this fails.
TEST(DefaultWindowIcon, IsTheDesktopIconOfItsSize) {
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(QM_SOURCE_DIR "/icons/32x32.png", &error);
  ASSERT_NE(icon, nullptr) << (error ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(icon), 32);
  ASSERT_EQ(gdk_pixbuf_get_height(icon), 32);
  // Alpha and eight bits per sample make a row 32 x 4 = 128 bytes, the length copied below.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  ASSERT_EQ(gdk_pixbuf_get_bits_per_sample(icon), 8);
  std::vector<std::uint8_t> pixels;
  const guchar* rows = gdk_pixbuf_read_pixels(icon);
  // Rows may be padded, so the distance between row starts can exceed 128 bytes. Copying row by
  // row leaves the padding out of the comparison.
  const int stride = gdk_pixbuf_get_rowstride(icon);
  for (int y = 0; y < 32; ++y)
    pixels.insert(pixels.end(), rows + y * stride, rows + y * stride + 128);
  // `rows` points into the pixbuf, so the pixels must be copied before this release.
  g_object_unref(icon);
  EXPECT_EQ(pixels, app::default_window_icon().rgba);
}

TEST(ParseSemanticVersion, Forms) {
  auto full = app::parse_semantic_version("2.10.3-beta.1+exp.7");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, (app::SemanticVersion{2, 10, 3, "beta.1", "exp.7"}));
  // The last entry has twenty digits and exceeds even an unsigned 64-bit number; it must be
  // refused, not wrapped around.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.a.0", "1.0.0-", "1.0.0+", "-1.0.0",
                          "1..0", "1.0.99999999999999999999"}) {
    EXPECT_FALSE(app::parse_semantic_version(bad).ok()) << bad;
  }
}

TEST(ManifestThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  const pthread_t caller = pthread_self();
  // Stays 0 if the attributes cannot be read, so the size check below then fails instead of
  // passing unnoticed.
  std::size_t stack = 0;
  bool other_thread = false;
  auto manifest = app::build_manifest_on_thread([&]() -> base::Result<app::AppManifest> {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    return app::build_manifest(empty_table);
  });
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(manifest.config.identifier, "com.quillmarrow.game");
}

class ManifestThreadDeath : public ::testing::Test {
 protected:
  // This style runs the test binary anew for the child instead of continuing a plain fork, which
  // matters because the tested code starts threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ManifestThreadDeath, AFailedBuildEndsTheProcessWith101) {
  EXPECT_EXIT(app::build_manifest_on_thread(
                  []() -> base::Result<app::AppManifest> { return base::err("bozuk surum"); }),
              ::testing::ExitedWithCode(101),
              "bozuk surum\nthe generated application manifest failed during its creation\n");
  // An exception leaving the builder ends the process with the same code and general message; its
  // own text is not required here.
  EXPECT_EXIT(app::build_manifest_on_thread(
                  []() -> base::Result<app::AppManifest> { throw std::runtime_error("patladi"); }),
              ::testing::ExitedWithCode(101),
              "the generated application manifest failed during its creation");
}

TEST_F(ManifestThreadDeath, AThreadThatCannotBeCreatedEndsTheProcessWith101) {
  // No system gives a thread a stack of half the address space.
  EXPECT_EXIT(app::build_manifest_on_thread([] { return app::build_manifest(empty_table); },
                                            std::size_t{1} << 62),
              ::testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: .+");
}

}  // namespace
