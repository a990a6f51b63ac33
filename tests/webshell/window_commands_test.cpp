// The window, web-view, app, path, image and event commands from a page in a real window.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>

#include "shell_harness.h"
#include "temp_dir.h"

// Last: Xlib's macros would otherwise rename words of the headers above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Bool
#undef None
#undef Status

namespace webshell {
namespace {

using nlohmann::json;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// The urgency flag of the window's WM_HINTS as the X server holds it.
bool urgency_on_the_server(WebKitWebView* view) {
  // The hint belongs to the top-level window, while the view is a widget inside it.
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GdkWindow* gdk = gtk_widget_get_window(toplevel);
  // Waits until the server has handled the requests already sent, so that the hints read next are
  // not older than a change just made.
  gdk_display_sync(gdk_window_get_display(gdk));
  // Gives null when the window has no hints set, which counts as not urgent; otherwise the
  // structure is the caller's to free with XFree.
  XWMHints* hints = XGetWMHints(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk));
  const bool urgent = hints && (hints->flags & XUrgencyHint);
  if (hints) XFree(hints);
  return urgent;
}

// "urgent" answers the server's urgency flag of the window "main".
bool answer_urgency(Request& request) {
  if (request.name != "urgent") return false;
  bool urgent = false;
  // The job writes to a local through a reference, and `urgent` is read right after the call, so
  // this relies on the job having ended when `with_webview` returns.
  auto done = request.app.window("main")->with_webview(
      [&](WebKitWebView* view) { urgent = urgency_on_the_server(view); });
  // On failure the page gets the error text, which equals neither true nor false, so the
  // comparison in the test fails and shows the cause.
  request.responder.resolve(done.ok() ? json(urgent) : json(done.error()));
  return true;
}

// One page drives the window through its setters and collects the answers in `result`. Values that
// settle some time after the call, such as size, position and urgency, are asked for again with
// `reaches`; the others are read once. The refused calls go through `settle`, which turns a
// rejection into an `err` field so that the script can go on.
TEST(WindowCommands, SizeStatesAndAttention) {
  ShellOptions options;
  options.handler = answer_urgency;
  options.files["/index.html"] = page_with(R"js(
    const W = K.window, w = W.getCurrentWindow();
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    await w.setSize(700, 500);
    result = { inner: await reaches(() => w.innerSize(), { width: 700, height: 500 }) };
    await w.setSize({ width: 720, height: 530 });
    result.inner2 = await reaches(() => w.innerSize(), { width: 720, height: 530 });
    result.outer = await w.outerSize();
    result.webview = await reaches(() => K.webview.getCurrentWebview().size(), result.inner2);
    result.webviewAt = await K.webview.getCurrentWebview().position();
    result.webviews = await K.core.invoke("plugin:webview|get_all_webviews");
    await w.setPosition(30, 40);
    result.inner_position = await reaches(() => w.innerPosition(), { x: 30, y: 40 });
    result.states = {
      fullscreen: await w.isFullscreen(), minimized: await w.isMinimized(),
      maximized: await w.isMaximized(), resizable: await w.isResizable(),
      maximizable: await w.isMaximizable(), minimizable: await w.isMinimizable(),
      closable: await w.isClosable(), visible: await w.isVisible(), enabled: await w.isEnabled(),
      onTop: await w.isAlwaysOnTop(), decorated: await w.isDecorated(),
    };
    result.title = await w.title();
    result.theme = await w.theme();
    result.windows = (await W.getAllWindows()).map((x) => x.label);
    result.primary = await W.primaryMonitor();
    result.inside = await W.monitorFromPoint(1919, 1079);
    result.outside = await W.monitorFromPoint(1920, 10);
    result.cursor = await W.cursorPosition();
    result.urgentBefore = await K.core.invoke("urgent");
    await w.requestUserAttention("critical");
    result.urgent = await reaches(() => K.core.invoke("urgent"), true);
    await w.requestUserAttention(null);
    result.urgentAfter = await reaches(() => K.core.invoke("urgent"), false);
    result.badKind = await settle(w.requestUserAttention("loud"));
    result.badSize = await settle(K.core.invoke("plugin:window|set_size", { label: "main", value: { width: 0, height: 5 } }));
    result.activity = await settle(K.core.invoke("plugin:window|activity_name", { label: "main" }));
    result.devtools = await settle(K.webview.getCurrentWebview().toggleDevtools());
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  // Printed whole and stopped here, since the fields below would be incomplete after an error in
  // the page.
  ASSERT_FALSE(r.contains("error")) << r;
  const json size{{"width", 720}, {"height", 530}};
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside would split the macro's arguments.
  EXPECT_EQ(r["inner"], (json{{"width", 700}, {"height", 500}}));
  EXPECT_EQ(r["inner2"], size);
  // No window manager under the test display: no frame around the window.
  EXPECT_EQ(r["outer"], size);
  // The web view fills the window: it has the same size and starts at its top left corner.
  EXPECT_EQ(r["webview"], size);
  EXPECT_EQ(r["webviewAt"], (json{{"x", 0}, {"y", 0}}));
  // `json::array` fixes the outer list as an array with one element; the inner list, made of pairs
  // that begin with a string, becomes an object.
  EXPECT_EQ(r["webviews"], (json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
  EXPECT_EQ(r["inner_position"], (json{{"x", 30}, {"y", 40}}));
  EXPECT_EQ(r["states"], (json{{"fullscreen", false},
                               {"minimized", false},
                               {"maximized", false},
                               {"resizable", true},
                               {"maximizable", true},
                               {"minimizable", true},
                               {"closable", true},
                               {"visible", true},
                               {"enabled", true},
                               {"onTop", false},
                               {"decorated", true}}));
  EXPECT_EQ(r["title"], "webshell test");
  // The theme depends on the desktop settings of the machine, so either word is accepted.
  EXPECT_TRUE(r["theme"] == "light" || r["theme"] == "dark") << r["theme"];
  EXPECT_EQ(r["windows"], json::array({"main"}));
  ASSERT_TRUE(r["primary"].is_object()) << r["primary"];
  EXPECT_EQ(r["primary"]["size"], (json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(r["primary"]["scaleFactor"], 1);
  // On a screen of 1920 x 1080 at the origin, the pixels run from 0 to 1919 and from 0 to 1079:
  // (1919, 1079) is the last one inside, and x = 1920 is already outside, whatever the y.
  EXPECT_EQ(r["inside"], r["primary"]);
  EXPECT_EQ(r["outside"], nullptr);
  // Where the pointer rests is not under the test's control, so only the kind of the values is
  // checked.
  EXPECT_TRUE(r["cursor"]["x"].is_number() && r["cursor"]["y"].is_number()) << r["cursor"];
  // The first reading shows that the flag was not set beforehand, so the later true comes from the
  // request and the final false from its withdrawal.
  EXPECT_EQ(r["urgentBefore"], false);
  EXPECT_EQ(r["urgent"], true);
  EXPECT_EQ(r["urgentAfter"], false);
  EXPECT_EQ(r["badKind"]["err"],
            "invalid args `value` for command `plugin:window|request_user_attention`: expected "
            "\"critical\", \"informational\" or null");
  // One side below 1 is enough to refuse the size: the height of 5 is valid, the width of 0 is
  // not. The page invokes the command directly, so the raw value reaches the native check.
  EXPECT_EQ(r["badSize"]["err"],
            "invalid args `value` for command `plugin:window|set_size`: expected a size {width, "
            "height} of at least 1 x 1 physical pixels");
  EXPECT_EQ(r["activity"]["err"], "plugin:window|activity_name is not supported on this platform");
  // This test leaves `devtools` at its default, and the call is refused with an error rather than
  // ignored.
  EXPECT_EQ(r["devtools"]["err"], "devtools are disabled for this window");
}

// The counterpart to the refusal above: with the option on, the same page call opens the
// inspector, and a second call closes it. The native side is asked after each one, so the answer
// does not rest on what the page believes.
TEST(WindowCommands, DevtoolsToggleWhereTheWindowAllowsThem) {
  ShellOptions options;
  options.devtools = true;
  options.handler = [](Request& request) {
    if (request.name != "inspector") return false;
    bool open = false;
    auto done = request.app.window("main")->with_webview([&](WebKitWebView* view) {
      // An open inspector has a web view of its own, so null is read as closed.
      open = webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view)) != nullptr;
    });
    request.responder.resolve(done.ok() ? json(open) : json(done.error()));
    return true;
  };
  options.files["/index.html"] = page_with(R"js(
    const v = K.webview.getCurrentWebview();
    await v.toggleDevtools();
    result = { opened: await K.core.invoke("inspector") };
    await v.toggleDevtools();
    result.closed = await K.core.invoke("inspector");
  )js");
  options.opens_inspector = true;
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  // Comparing the whole object also rejects an additional `error` key, so no separate check is
  // needed.
  EXPECT_EQ(run.result, (json{{"opened", true}, {"closed", false}}));
}

// Collects the answers of the app and path commands in one object, then tries event delivery: a
// ping to this window, one to another label, and one to everybody. Paths are compared as text, and
// most of those named here do not exist on disk.
TEST(AppAndPathCommands, AnswerForThisApplication) {
  qm_test::TempDir data;
  ShellOptions options;
  // Puts the application's data under a temporary folder, which makes the expected paths
  // predictable and keeps the user's own data folder out of the test.
  options.data_home = data.path();
  options.files["/index.html"] = page_with(R"js(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const A = K.app, P = K.path;
    result = {
      version: await A.getVersion(), framework: await A.getWebshellVersion(),
      bundle: await A.getBundleType(), multiple: await A.supportsMultipleWindows(),
      appData: await P.appDataDir(),
      save: await P.resolveDirectory("appData", "saves/../saves/1.json"),
      joined: await P.join("a", "b/../c"), resolved: await P.resolve("/x", "y"),
      base: await P.basename("/a/b.txt", ".txt"), ext: await P.extname("/a/b.txt"),
      dir: await P.dirname("/a/b.txt"), absolute: await P.isAbsolute("a"),
      badWord: await settle(P.resolveDirectory("nowhere")),
      badPaths: await settle(K.core.invoke("plugin:path|join", { paths: ["a", 1] })),
    };
    const got = [];
    const unlisten = await A.registerListener("back-button", (p) => got.push(p));
    await unlisten();
    const seen = [];
    await K.event.listen("ping", (e) => seen.push(e.payload));
    await K.event.emitTo("main", "ping", 1);
    await K.event.emitTo("elsewhere", "ping", 2);
    await K.event.emit("ping", 3);
    // Delivered in the order sent: had the other window's ping come here, it would be second.
    await until(() => seen.length >= 2, 'two pings');
    result.seen = seen;
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r;
  // The data folder is the data home followed by the application's identifier.
  const std::string app_data = (data.path() / "com.example.webshell-test").string();
  EXPECT_EQ(r["version"], "9.8.7");
  EXPECT_EQ(r["framework"], "1.0.0");
  EXPECT_EQ(r["bundle"], nullptr);  // a build tree: no system package
  EXPECT_EQ(r["multiple"], true);
  EXPECT_EQ(r["appData"], app_data);
  // The path is tidied as text: in `saves/../saves/1.json` the first `saves` and the `..` cancel
  // out, though no such folder was made.
  EXPECT_EQ(r["save"], app_data + "/saves/1.json");
  // Joining gives `a/b/../c`, and `b/..` drops out. The result stays relative, as the first part
  // was.
  EXPECT_EQ(r["joined"], "a/c");
  EXPECT_EQ(r["resolved"], "/x/y");
  // The suffix passed as the second argument is cut off: `b.txt` becomes `b`. The extension below
  // comes without its dot.
  EXPECT_EQ(r["base"], "b");
  EXPECT_EQ(r["ext"], "txt");
  EXPECT_EQ(r["dir"], "/a");
  EXPECT_EQ(r["absolute"], false);
  // `rfind` with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(r["badWord"]["err"].get<std::string>().rfind("unknown folder `nowhere`", 0), 0u);
  // One element that is not a string, the 1 in `["a", 1]`, refuses the whole list.
  EXPECT_EQ(r["badPaths"]["err"],
            "invalid args `paths` for command `plugin:path|join`: invalid type: sequence, "
            "expected a sequence of strings");
  EXPECT_EQ(r["seen"], json::array({1, 3}));  // the emit to another window does not come here
}

// Makes images from raw pixels, from a file and from encoded bytes, and reads each back as RGBA.
// The rest are refusals, each with its own message, so that a check done in the wrong order shows
// up as the wrong text. Resource ids count up in the order the images are made: `made` is 1,
// `file` is 2 and `decoded` is 3.
TEST(ImageCommands, ImagesAreResourcesWithTheirPixels) {
  qm_test::TempDir dir;
  const auto png = dir.path() / "one.png";
  {
    // A 1 x 2 PNG: an opaque red pixel over a half-transparent blue one.
    const guchar pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
    // The arguments after the alpha flag are 8 bits per sample, width 1, height 2 and 4 bytes per
    // row. The pixbuf borrows `pixels` and, without a destroy function, never frees them, so the
    // array must live until the pixbuf is released.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 1, 2, 4, nullptr, nullptr);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
  }
  ShellOptions options;
  options.files["/index.html"] = page_with(R"js(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const { Image } = K.image;
    const made = await Image.new([1, 2, 3, 4, 5, 6, 7, 8], 2, 1);
    result = { size: await made.size(), rgba: Array.from(await made.rgba()) };
    const file = await Image.fromPath(PNG_PATH);
    result.file = { size: await file.size(), rgba: Array.from(await file.rgba()) };
    const bytes = await (await fetch("/one.png")).arrayBuffer();
    const decoded = await Image.fromBytes(new Uint8Array(bytes));
    result.bytes = Array.from(await decoded.rgba());
    await made.close();
    result.closed = await settle(made.size());
    result.closedTwice = await settle(made.close());
    result.short = await settle(Image.new([1, 2, 3], 1, 1));
    result.huge = await settle(Image.new([], 5000, 5000));
    result.notImage = await settle(Image.fromBytes([1, 2, 3, 4]));
    result.missing = await settle(Image.fromPath("/no/such.png"));
    result.wrongKind = await settle(K.core.invoke("plugin:menu|text", { rid: decoded.rid }));
    // Sides outside an int are judged as given, never after wrapping (-4294967295 is 1 as an int).
    result.wrapped = await settle(Image.new([1, 2, 3, 4], -4294967295, 1));
    result.wide = await settle(Image.new([1, 2, 3, 4], 1, 4294967297));
  )js");
  // Served to the page from memory, so `fetch` gets the same bytes that `fromPath` reads from
  // disk. Binary mode keeps them unaltered, and the file has to be saved before this point.
  std::ifstream in(png, std::ios::binary);
  options.files["/one.png"] = std::string(std::istreambuf_iterator<char>(in), {});
  auto& page = options.files["/index.html"];
  // Replaces the 8 characters of the bare placeholder with a quoted, escaped string literal.
  page.replace(page.find("PNG_PATH"), 8, json(png.string()).dump());
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["size"], (json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(r["rgba"], json::array({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(r["file"]["size"], (json{{"width", 1}, {"height", 2}}));
  // The blue sample stays 255 beside an alpha of 128: colours are not multiplied by alpha, which
  // would have made it 128.
  EXPECT_EQ(r["file"]["rgba"], json::array({255, 0, 0, 255, 0, 0, 255, 128}));
  EXPECT_EQ(r["bytes"], r["file"]["rgba"]);
  // Closing removes the id, so using the image and closing it again fail in the same way.
  EXPECT_EQ(r["closed"]["err"], "resource id 1 is invalid");
  EXPECT_EQ(r["closedTwice"]["err"], "resource id 1 is invalid");
  // The length must fit the size: 1 x 1 x 4 bytes is 4, and 3 were given.
  EXPECT_EQ(r["short"]["err"], "the RGBA data has 3 bytes, a 1 x 1 image needs 4");
  // 5000 x 5000 is 25000000 pixels, over the limit of 16777216. The data is empty as well, so this
  // message shows that the size is judged before the length of the data.
  EXPECT_EQ(r["huge"]["err"], "image too large: 5000 x 5000 pixels, at most 16777216 pixels");
  EXPECT_EQ(r["notImage"]["err"].get<std::string>().rfind("not an image this program can read", 0),
            0u);
  EXPECT_EQ(r["missing"]["err"].get<std::string>().rfind("cannot read /no/such.png", 0), 0u);
  // The image with id 3 is still open, so the refusal is about its kind, unlike the invalid ids
  // above.
  EXPECT_EQ(r["wrongKind"]["err"], "resource id 3 is not a menu or menu item");
  EXPECT_EQ(r["wrapped"], (json{{"err", "an image needs a width and height of at least 1"}}));
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; the four bytes would then fit a 1 x 1
  // image and be accepted.
  EXPECT_EQ(r["wide"],
            (json{{"err", "image too large: 1 x 4294967297 pixels, at most 16777216 pixels"}}));
}

}  // namespace
}  // namespace webshell
