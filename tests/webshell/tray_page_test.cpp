// Tray icons a page makes, read back over D-Bus as the desktop's tray would see them: the test
// runs its own org.kde.StatusNotifierWatcher on the private session bus, so that the item
// registers with it, and then reads the item's properties and its exported menu.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "patience.h"
#include "shell_harness.h"
#include "status_notifier.h"
#include "temp_dir.h"

namespace webshell {
namespace {

using nlohmann::json;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// The page makes one icon, changes it in place, and takes three snapshots through `desktop_sees`:
// after creation, after five changes, and after the picture folder is moved. They are compared
// only once the shell has finished.
TEST(TrayPage, TheIconRegistersWithTheDesktopsWatcher) {
  qm_test::FakeWatcher watcher;
  // The application's items are on the process's shared session connection.
  qm_test::SharedBus bus;
  // A folder the page names for the picture files: it exists, and keeps its mode.
  qm_test::TempDir icons;
  ::chmod(icons.path().c_str(), 0755);
  ShellOptions options;
  // `owner` is worked out once, when the handler is built, and `watcher` is held by reference, so
  // the watcher has to outlive `run_shell`. Returning false leaves every other command unanswered
  // here.
  options.handler = [&watcher, owner = bus.name()](Request& request) {
    if (request.name != "desktop_sees") return false;
    // `items` may wait as long as the test's patience, so the wait gets its own thread and the
    // handler returns at once. The responder is copied in because the thread goes on after the
    // handler has returned.
    std::thread([&watcher, owner, responder = request.responder] {
      const auto items = watcher.items(owner, qm_test::patience());
      // The page gets a string instead of an object here, so the `is_object` check on the first
      // snapshot fails and prints this text.
      if (items.empty()) return responder.resolve("no item registered");
      responder.resolve(qm_test::read_item(items.back()));
    }).detach();
    return true;
  };
  options.files["/index.html"] = page_with(R"js(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const { TrayIcon } = K.tray;
    const icon = await K.image.Image.new([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 128], 2, 2);
    const menu = await K.menu.Menu.new({ items: [
      await K.menu.MenuItem.new({ text: "Open" }),
      await K.menu.PredefinedMenuItem.new({ item: "separator" }),
      await K.menu.CheckMenuItem.new({ text: "Mute" }),
    ] });
    const tray = await TrayIcon.new({ id: "main", icon: icon, menu: menu, tooltip: "Quillmarrow", title: "3 online" });
    result = { id: tray.id, first: await K.core.invoke("desktop_sees") };
    await tray.setVisible(false);
    await tray.setTooltip("Game over");
    await tray.setTitle("4 online");
    await tray.setIcon(await K.image.Image.new([1, 2, 3, 255], 1, 1));
    await menu.append(await K.menu.MenuItem.new({ text: "Later" }));
    result.second = await K.core.invoke("desktop_sees");
    await tray.setTempDirPath(ICON_DIR);
    result.third = await K.core.invoke("desktop_sees");
    result.again = await settle(TrayIcon.new({ id: "main" }));
    result.found = (await TrayIcon.getById("main")).rid === tray.rid;
    result.none = await TrayIcon.getById("other");
    result.template = await settle(tray.setIconAsTemplate(true));
    result.leftClick = await settle(tray.setShowMenuOnLeftClick(false));
    result.withTemplate = await settle(tray.setIconWithAsTemplate(icon, true));
    result.notMenu = await settle(tray.setMenu(icon.rid));
    await TrayIcon.removeById("main");
    result.gone = await TrayIcon.getById("main");
  )js");
  auto& page = options.files["/index.html"];
  // ICON_DIR stands in the script without quotes: `dump()` supplies them and escapes the path,
  // making a valid JavaScript string. The 8 is the length of the placeholder, and the edit must
  // come before `options` is moved away.
  page.replace(page.find("ICON_DIR"), 8, json(icons.path().string()).dump());
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["third"]["IconThemePath"], icons.path().string());
  // No picture is set between these two snapshots, so equal pixels show that the current one can
  // still be read from the new folder.
  EXPECT_EQ(r["third"]["pixels"], r["second"]["pixels"]);
  struct stat status {};
  ASSERT_EQ(::stat(icons.path().c_str(), &status), 0);
  // The mask drops the file type bits that `st_mode` also carries.
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  // The icon's files go with it.
  EXPECT_TRUE(std::filesystem::is_empty(icons.path()));
  const auto& first = r["first"];
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["Id"], "com_example_webshell_test_main");
  EXPECT_EQ(first["Status"], "Active");
  // The page's tooltip arrives as the item's Title, while the page's title arrives as
  // XAyatanaLabel.
  EXPECT_EQ(first["Title"], "Quillmarrow");
  EXPECT_EQ(first["XAyatanaLabel"], "3 online");
  EXPECT_EQ(first["pixels"], json::parse("[255,0,0,255, 0,255,0,255, 0,0,255,255, 9,9,9,128]"));
  EXPECT_EQ(first["menu"], json::parse(R"(["Open", "---", "Mute"])")) << first;
  const auto& second = r["second"];
  // Hiding makes the item passive but does not unregister it, so its other properties can still be
  // read.
  EXPECT_EQ(second["Status"], "Passive");
  EXPECT_EQ(second["Title"], "Game over");
  EXPECT_EQ(second["XAyatanaLabel"], "4 online");
  EXPECT_EQ(second["pixels"], json::parse("[1, 2, 3, 255]"));
  EXPECT_NE(second["IconName"], first["IconName"]) << "a new picture gets a new name";
  // The entry was appended after the menu had been given to the icon, so the exported menu has to
  // follow later changes.
  EXPECT_EQ(second["menu"], json::parse(R"(["Open", "---", "Mute", "Later"])")) << second;
  EXPECT_EQ(r["again"]["err"], "a tray icon with the id main exists");
  // Asked after the refused duplicate: the id still leads to the first icon, by the same resource
  // id.
  EXPECT_EQ(r["found"], true);
  EXPECT_EQ(r["none"], nullptr);
  EXPECT_EQ(r["template"]["err"],
            "plugin:tray|set_icon_as_template is not supported on this platform");
  EXPECT_EQ(r["leftClick"]["err"],
            "plugin:tray|set_show_menu_on_left_click is not supported on this platform");
  // Unlike `setIconAsTemplate` alone, the combined call succeeds, because it also has a picture to
  // set.
  EXPECT_EQ(r["withTemplate"]["ok"], nullptr);
  // The image is the first resource the page makes, hence id 1; the id is valid, but of the wrong
  // kind.
  EXPECT_EQ(r["notMenu"]["err"], "resource id 1 is not a menu");
  EXPECT_EQ(r["gone"], nullptr);
}

}  // namespace
}  // namespace webshell
