// Window operations of the bridge, and native access to a window's web view.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <thread>

#include "shell_harness.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// The page changes decorations and position, reads each back, and then sends three bad commands
// whose rejections `settle` keeps as values. Decorations are asked for once, straight after the
// call, while positions are polled, as the move may show only later. Both ways of giving a
// position, two numbers and one object, are tried with different coordinates, so the second cannot
// pass on the result of the first.
TEST(Window, BridgeOperationsActOnTheWindow) {
  ShellOptions options;
  options.files["/index.html"] = page_with(R"js(
    const w = K.window.getCurrentWindow();
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    result = { monitors: await K.window.availableMonitors() };
    await w.setDecorations(false);
    result.undecorated = await w.isDecorated();
    await w.setDecorations(true);
    result.decorated = await w.isDecorated();
    await w.setPosition(100, 120);
    result.position = await reaches(() => w.outerPosition(), { x: 100, y: 120 });
    await w.setPosition({ x: 140, y: 60 });
    result.positionObject = await reaches(() => w.outerPosition(), { x: 140, y: 60 });
    result.monitor = await w.currentMonitor();
    result.scale = await w.scaleFactor();
    result.unknownWindow = await settle(K.core.invoke('plugin:window|is_decorated', { label: 'nope' }));
    result.noLabel = await settle(K.core.invoke('plugin:window|is_decorated', {}));
    result.badValue = await settle(K.core.invoke('plugin:window|set_fullscreen',
                                                 { label: 'main', value: 'false' }));
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_TRUE(r["monitors"].is_array());
  // Must stop the test on an empty list, since the first element is used next.
  ASSERT_GE(r["monitors"].size(), 1u);
  const auto& first = r["monitors"][0];
  EXPECT_TRUE(first["name"].is_string());
  EXPECT_EQ(first["size"], (nlohmann::json{{"width", 1920}, {"height", 1080}}))
      << "xvfb-run -s '-screen 0 1920x1080x24'";
  EXPECT_EQ(first["position"], (nlohmann::json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(r["undecorated"], false);
  EXPECT_EQ(r["decorated"], true);
  EXPECT_EQ(r["position"], (nlohmann::json{{"x", 100}, {"y", 120}}));
  EXPECT_EQ(r["positionObject"], (nlohmann::json{{"x", 140}, {"y", 60}}));
  // The window was last moved to (140, 60), which lies on the first monitor.
  EXPECT_EQ(r["monitor"]["name"], first["name"]);
  EXPECT_EQ(r["scale"], 1);
  // A label that names no window and a call without a label are told apart: the first fails in the
  // lookup, the second already in reading the arguments.
  EXPECT_EQ(r["unknownWindow"]["err"], "window not found");
  EXPECT_EQ(r["noLabel"]["err"],
            "invalid args `label` for command `plugin:window|is_decorated`: command "
            "plugin:window|is_decorated missing required key label");
  // The string 'false' is refused rather than converted; by JavaScript's rules a string that is
  // not empty would count as true.
  EXPECT_EQ(r["badValue"]["err"],
            "invalid args `value` for command `plugin:window|set_fullscreen`: invalid type: string "
            "\"false\", expected a boolean");
}

// The state is polled because the window may not be fullscreen yet when the script starts.
TEST(Window, OpensFullscreenWhenConfigured) {
  ShellOptions options;
  options.fullscreen = true;
  options.files["/index.html"] = page_with(R"js(
    const w = K.window.getCurrentWindow();
    result = { atStart: await reaches(() => w.isFullscreen(), true) };
    result.leave = await w.setFullscreen(false);
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["atStart"], true);
  // Leaving fullscreen is carried out by the window manager, which the bare
  // test display lacks: only the call's answer can be checked here.
  EXPECT_EQ(run.result["leave"], nullptr);
}

// The icon the window shows, read back as {width, height, [r, g, b, a of each pixel]}.
nlohmann::json shown_icon(WebKitWebView* view) {
  // The pixbuf still belongs to the window, so it is not released here.
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  // Becomes JSON null, the value expected for a window without an icon.
  if (!icon) return nullptr;
  nlohmann::json pixels = nlohmann::json::array();
  const int width = gdk_pixbuf_get_width(icon), height = gdk_pixbuf_get_height(icon);
  // Rows may be padded, so the row offset uses the stride and not width x channels. With 4
  // channels, pixel (1, 1) starts at stride + 4, which is byte 12 when rows of two pixels have no
  // padding.
  const int stride = gdk_pixbuf_get_rowstride(icon), channels = gdk_pixbuf_get_n_channels(icon);
  const guchar* data = gdk_pixbuf_get_pixels(icon);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) pixels.push_back(data[y * stride + x * channels + c]);
    }
  }
  return {{"width", width}, {"height", height}, {"pixels", pixels}};
}

TEST(Window, ShowsTheAppsDefaultIconAndSkipsAMalformedOne) {
  // Four pixels of 4 bytes, with the alphas 255, 128, 0 and 6. The third is blue and fully
  // transparent: its 255 survives only if colours are not multiplied by alpha on the way.
  const std::vector<std::uint8_t> pixels{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6};
  struct Case {
    const char* name;
    std::optional<WindowIcon> icon;
    nlohmann::json expected;
  };
  // The malformed icon claims 4 x 4 pixels, which take 64 bytes, but brings 16. It should end like
  // having no icon at all: the window opens and the page runs.
  const Case cases[] = {
      {"2 x 2 straight RGBA",
       WindowIcon{2, 2, pixels},
       {{"width", 2}, {"height", 2}, {"pixels", pixels}}},
      {"fewer bytes than its size needs", WindowIcon{4, 4, pixels}, nullptr},
      {"no icon", std::nullopt, nullptr},
  };
  // The icon is part of the options a shell starts with, so each case needs a run of its own.
  for (const Case& c : cases) {
    ShellOptions options;
    options.icon = c.icon;
    options.handler = [](Request& request) {
      if (request.name != "icon") return false;
      // Starts as JSON null and stays so unless the job fills it in.
      nlohmann::json icon;
      auto done = request.app.window("main")->with_webview(
          [&](WebKitWebView* view) { icon = shown_icon(view); });
      // A failed call must not answer null, or it would pass for the two cases that expect no
      // icon.
      request.responder.resolve(done.ok() ? icon : nlohmann::json("no web view"));
      return true;
    };
    options.files["/index.html"] = page_with("result = await K.core.invoke('icon');");
    const auto run = run_shell(std::move(options));
    ASSERT_TRUE(run.finished) << c.name << ": " << run.failure;
    EXPECT_EQ(run.result, c.expected) << c.name;
  }
}

// A detached worker asks for the window's web view, and the job reports which thread it ran on.
// The worker also calls window operations and looks up a window that does not exist before it
// answers the page, so the run can finish only if none of these calls blocks for good.
TEST(Window, WebViewJobsRunOnTheMainThreadFromAnyThread) {
  ShellOptions options;
  // Taken on the thread that calls `run_shell` below, which is the one the job is expected to run
  // on.
  const auto main_id = std::this_thread::get_id();
  options.handler = [main_id](Request& request) {
    if (request.name != "uri_from_worker") return false;
    // `request = request` makes a copy: the parameter is a reference, and the detached thread may
    // still run after the handler has returned.
    std::thread([request = request, main_id] {
      std::string uri;
      bool on_main = false;
      auto window = request.app.window("main");
      // The job fills the worker's locals by reference, and they are read once `with_webview` has
      // returned, so the call has to wait for the job to end.
      auto done = window->with_webview([&](WebKitWebView* view) {
        uri = webkit_web_view_get_uri(view);
        on_main = std::this_thread::get_id() == main_id;
      });
      window->unminimize();
      window->set_focus();
      // Looking up an unknown label gives an empty optional, not an error.
      const bool missing = !request.app.window("elsewhere").has_value();
      request.responder.resolve(
          {{"ok", done.ok()}, {"uri", uri}, {"onMain", on_main}, {"missing", missing}});
    }).detach();
    return true;
  };
  options.files["/index.html"] = page_with("result = await K.core.invoke('uri_from_worker');");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["ok"], true);
  EXPECT_EQ(run.result["uri"], "app://localhost/index.html");
  EXPECT_EQ(run.result["onMain"], true);
  EXPECT_EQ(run.result["missing"], true);
}

}  // namespace
}  // namespace webshell

namespace webshell {
namespace {

// Reads one pixel of what the screen shows at (x, y) of the web view: from the
// root window, so that only what really reached the screen counts. The tests share one
// X server without a window manager, so another test's window may lie over this one:
// it is raised first, and the caller looks again until the page shows.
nlohmann::json shown_pixel(WebKitWebView* view, int x, int y) {
  // Stacking applies among top-level windows, so the top level is raised rather than the view's
  // own window.
  gdk_window_raise(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  int origin_x = 0, origin_y = 0;
  // Gives the view's corner in root window coordinates: with the corner at (100, 120), the point
  // (40, 40) of the view is read at (140, 160) on the screen.
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &origin_x, &origin_y);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin_x + x, origin_y + y, 1, 1);
  // Null never equals the expected colour, so the page simply asks again.
  if (!pixbuf) return nullptr;
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  // The samples are copied out before the pixbuf, and with it the memory behind `p`, is released.
  // A single pixel needs no stride.
  nlohmann::json rgb = {p[0], p[1], p[2]};
  g_object_unref(pixbuf);
  return rgb;
}

// The page polls its own colour through the native side until the screen shows it, then ends the
// run itself with `test_done`, since it is not built by `page_with`.
TEST(Window, ThePageIsActuallyDrawn) {
  ShellOptions options;
  options.handler = [](Request& request) {
    if (request.name != "pixel") return false;
    nlohmann::json pixel;
    // The body is empty, so any point inside the view has the background colour; (40, 40) keeps
    // clear of the edges.
    auto done = request.app.window("main")->with_webview(
        [&](WebKitWebView* view) { pixel = shown_pixel(view, 40, 40); });
    request.responder.resolve(done.ok() ? pixel : nlohmann::json(done.error()));
    return true;
  };
  // A static page, painted once: nothing in it asks for another frame.
  // The first paint can take seconds on a loaded machine: look until it shows.
  options.files["/index.html"] =
      "<!doctype html><body style=\"background: rgb(200, 30, 60)\"><script>" +
      testing::page_waits() +
      "(async () => {"
      "  const pixel = await reaches(() => window.__KABUK__.core.invoke('pixel'), [200, 30, 60]);"
      "  window.__KABUK__.core.invoke('test_done', { result: pixel });"
      "})();</script></body>";
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  // A braced list of plain numbers becomes a JSON array, matching the three samples in the order
  // red, green, blue.
  EXPECT_EQ(run.result, (nlohmann::json{200, 30, 60}));
}

}  // namespace
}  // namespace webshell
