// The screenshot and file commands called by a real page in a real window (Xvfb).
#include "app/desktop/ekran_goruntusu.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "app/startup/dispatch_command.h"
#include "block_on.h"
#include "temp_dir.h"
#include "webshell/shell_harness.h"

namespace {

namespace fs = std::filesystem;
using webshell::testing::page_with;
using webshell::testing::run_shell;

// GLib and GTK read the home folder once per process: one home for every test here. No XDG
// user folders are configured in it, so Pictures and Videos are the home's own.
const fs::path& test_home() {
  static qm_test::TempDir home;
  static const bool set = [] {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    return true;
  }();
  (void)set;
  return home.path();
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(Screenshot, SavesThePngOfTheVisiblePageAndFilesOfThePage) {
  const fs::path home = test_home();
  // A page taller than its window: only the visible part belongs in the picture.
  const std::string page = page_with(R"(
    document.body.style.cssText = 'margin:0;height:3000px;background:rgb(255,0,0)';
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const shot = await K.core.invoke('ekran_goruntusu');
    const saved = await K.core.invoke('dosya_kaydet', new Uint8Array([1, 2, 3]),
        { headers: { 'qm-tur': 'video', 'qm-ad': 'klipler/klip 1.webm' } });
    let refused = null;
    try { await K.core.invoke('dosya_kaydet', { 'qm-ad': 'x.png' }); }
    catch (e) { refused = String(e); }
    result = { shot, saved, refused, width: innerWidth, height: innerHeight,
               ratio: devicePixelRatio };
  )");
  const std::uint64_t before = now_ms();
  webshell::testing::ShellOptions options;
  options.files = {{"/index.html", page}};
  options.label = "oyun";
  options.handler = [](webshell::Request& r) { return app::dispatch_command(r); };
  const auto run = run_shell(std::move(options));
  const std::uint64_t after = now_ms();
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r;

  const std::string shot = r["shot"];
  std::smatch m;
  const std::string folder = (home / "Pictures" / "Quillmarrow").string();
  ASSERT_TRUE(std::regex_match(shot, m, std::regex(folder + "/quillmarrow-([0-9]+)\\.png")))
      << shot;
  const std::uint64_t stamp = std::stoull(m[1]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(shot.c_str(), &error);
  ASSERT_NE(picture, nullptr) << error->message;
  const double ratio = r["ratio"];
  EXPECT_EQ(gdk_pixbuf_get_width(picture), static_cast<int>(r["width"].get<double>() * ratio));
  EXPECT_EQ(gdk_pixbuf_get_height(picture), static_cast<int>(r["height"].get<double>() * ratio));
  const int x = gdk_pixbuf_get_width(picture) / 2, y = gdk_pixbuf_get_height(picture) / 2;
  const guchar* pixel = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                        x * gdk_pixbuf_get_n_channels(picture);
  EXPECT_EQ(pixel[0], 255);  // the page's red, not an empty or black picture
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 0);
  g_object_unref(picture);

  const fs::path clip = home / "Videos" / "Quillmarrow" / "kliplerklip1.webm";
  EXPECT_EQ(r["saved"], clip.string());
  std::ifstream in(clip, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("\1\2\3"));
  EXPECT_EQ(r["refused"], "govde ham bayt olmali");
}

// The colour at the middle of a saved picture.
std::array<int, 3> middle_pixel(const std::string& file) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), &error);
  if (!picture) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {-1, -1, -1};
  }
  const int x = gdk_pixbuf_get_width(picture) / 2, y = gdk_pixbuf_get_height(picture) / 2;
  const guchar* pixel = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                        x * gdk_pixbuf_get_n_channels(picture);
  const std::array<int, 3> rgb{pixel[0], pixel[1], pixel[2]};
  g_object_unref(picture);
  return rgb;
}

TEST(Screenshot, AWebGlCanvasIsInThePicture) {
  test_home();
  // The page is red; a canvas over all of it is cleared to green by WebGL and nothing else.
  const std::string page = page_with(R"(
    document.body.style.cssText = 'margin:0;background:rgb(255,0,0)';
    const canvas = document.createElement('canvas');
    canvas.width = innerWidth;
    canvas.height = innerHeight;
    canvas.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh';
    document.body.appendChild(canvas);
    const gl = canvas.getContext('webgl');
    if (!gl) throw new Error('no WebGL context');
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    gl.clearColor(0, 1, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    await frame();
    await frame();
    result = { shot: await K.core.invoke('ekran_goruntusu') };
  )");
  webshell::testing::ShellOptions options;
  options.files = {{"/index.html", page}};
  options.label = "oyun";
  options.handler = [](webshell::Request& r) { return app::dispatch_command(r); };
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  ASSERT_FALSE(run.result.contains("error")) << run.result;
  EXPECT_EQ(middle_pixel(run.result["shot"]), (std::array<int, 3>{0, 255, 0}));
}

// The picture is saved as the page's files are: a "Quillmarrow" folder that is a link to a
// folder elsewhere is refused, and nothing is written where it leads.
TEST(Screenshot, AQuillmarrowFolderThatIsALinkIsNotWrittenThrough) {
  const fs::path pictures = test_home() / "Pictures";
  const fs::path own = pictures / "Quillmarrow";
  qm_test::TempDir outside;
  std::error_code ec;
  fs::create_directories(pictures);
  fs::rename(own, pictures / "Quillmarrow.kept", ec);  // left by another case of this process
  fs::create_symlink(outside.path(), own);

  webshell::testing::ShellOptions options;
  options.files = {{"/index.html", page_with(R"(
    try { result = { shot: await K.core.invoke('ekran_goruntusu') }; }
    catch (e) { result = { refused: String(e) }; }
  )")}};
  options.label = "oyun";
  options.handler = [](webshell::Request& r) { return app::dispatch_command(r); };
  const auto run = run_shell(std::move(options));
  fs::remove(own);
  fs::rename(pictures / "Quillmarrow.kept", own, ec);

  ASSERT_TRUE(run.finished) << run.failure;
  ASSERT_TRUE(run.result.contains("refused")) << run.result;
  EXPECT_EQ(run.result["refused"].get<std::string>().rfind("klasor acilamadi: ", 0), 0u)
      << run.result;
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(Screenshot, AWindowThatIsGoneAnswersThatNoPictureWasTaken) {
  const fs::path folder = test_home() / "Pictures" / "Quillmarrow";
  const auto files = [&] {
    std::error_code ec;
    auto it = fs::directory_iterator(folder, ec);
    return ec ? 0 : std::distance(it, fs::directory_iterator());
  };
  const auto files_before = files();
  // No application at all, and an application whose window of that label is gone.
  const auto detached = qm_test::block_on(app::ekran_goruntusu(webshell::AppHandle(), "oyun"));
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), "goruntu alinamadi");

  std::optional<base::Result<nlohmann::ordered_json>> gone;
  webshell::testing::ShellOptions options;
  options.files = {{"/index.html", page_with(R"(
    result = await K.core.invoke('capture_gone');
  )")}};
  options.label = "oyun";
  options.handler = [&gone](webshell::Request& request) {
    if (request.name != "capture_gone") return false;
    auto app = request.app;
    std::thread([app, &gone, responder = request.responder] {
      gone = qm_test::block_on(app::ekran_goruntusu(app, "kapandi"));
      responder.resolve(nullptr);
    }).detach();
    return true;
  };
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  ASSERT_TRUE(gone);
  ASSERT_FALSE(*gone);
  EXPECT_EQ(gone->error(), "goruntu alinamadi");
  EXPECT_EQ(files(), files_before);  // nothing captured, nothing written
}

}  // namespace
