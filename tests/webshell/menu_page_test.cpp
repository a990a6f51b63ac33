// Menus a page builds, read back from the window's widget tree.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "menu_widgets.h"
#include "shell_harness.h"

namespace webshell {
namespace {

using nlohmann::json;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// Native probes: "bar" reads the window's menu bar, "popups" the popups shown over it, and
// "click" activates the item at the path {at: [index, ...]} of the menu bar, as a click would.
bool probe(Request& request) {
  // std::get throws if the payload holds another alternative, so these commands must be invoked
  // with JSON arguments or none.
  const auto& args = std::get<json>(request.payload);
  json answer;
  auto window = request.app.window("main");
  if (request.name == "bar") {
    // `answer` is captured by reference and resolved at the end of this function, so each probe
    // relies on with_webview() having run its closure by the time it returns.
    auto done = window->with_webview([&](WebKitWebView* view) {
      GtkWidget* bar = qm_test::menu_bar_of(view);
      answer = bar ? qm_test::menu_shell_json(bar) : json();
    });
  } else if (request.name == "popups") {
    auto done =
        window->with_webview([&](WebKitWebView* view) { answer = qm_test::shown_popups(view); });
  } else if (request.name == "click") {
    auto done = window->with_webview([&](WebKitWebView* view) {
      GtkWidget* shell = qm_test::menu_bar_of(view);
      GtkWidget* item = nullptr;
      // Each index picks a child of the current shell, then steps into that child's submenu. For
      // [0, 1] the first round takes "Game" and its submenu, the second takes "Sound", whose
      // missing submenu is not used again. The path must not be empty, or there would be no item
      // to activate.
      for (const auto& index : args["at"]) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
        // Counts from zero over all the children, separators included.
        item = GTK_WIDGET(g_list_nth_data(children, index.get<unsigned>()));
        // The list is the caller's to free, but its widgets still belong to the menu, so `item`
        // stays valid.
        g_list_free(children);
        shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
      }
      // Emits the item's "activate" signal without a pointer event; on a check item GTK also flips
      // the mark.
      gtk_menu_item_activate(GTK_MENU_ITEM(item));
    });
  } else {
    // Leaves the request unresolved, since the name is not one of the probes.
    return false;
  }
  // Null when the window has no menu bar.
  request.responder.resolve(answer);
  return true;
}

// One page runs the whole scenario, so the steps build on each other. The resource ids expected
// below follow the order of creation: start 2, sound 3, shot 4, the separator 5, game 6, menu 7.
// Creating another resource before these in the script would shift them.
TEST(MenuPage, WindowMenuPopupAndClicks) {
  ShellOptions options;
  options.handler = probe;
  // `settle` turns a rejected call into {err: ...}, so that an expected refusal becomes a value to
  // compare and does not end the script. Some calls go straight to `plugin:menu|new`, which lets
  // them send kinds and options that are deliberately invalid.
  options.files["/index.html"] = page_with(R"js(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
    const M = K.menu;
    const clicks = [];
    const icon = await K.image.Image.new(new Array(16).fill(200), 2, 2);
    const start = await M.MenuItem.new({ id: "start", text: "Start", accelerator: "CmdOrCtrl+S",
                                         action: (id) => clicks.push(id) });
    const sound = await M.CheckMenuItem.new({ id: "sound", text: "Sound", checked: true,
                                              accelerator: "SHIFT+I",
                                              action: (id) => clicks.push(id) });
    const shot = await M.IconMenuItem.new({ text: "Shot", icon: icon });
    const quit = await M.PredefinedMenuItem.new({ item: "separator" });
    const game = await M.Submenu.new({ text: "Game", items: [start, sound] });
    const menu = await M.Menu.new({ items: [game] });
    await game.append([quit, shot]);
    result = { previous: await menu.setAsWindowMenu() };
    result.bar = await K.core.invoke("bar");
    const view = K.webview.getCurrentWebview();
    // The box lays the bar out on the next frame.
    result.below = await until(async () => {
      const at = await view.position();
      return at.y !== 0 && at;
    }, 'the web view below the menu bar');
    await start.setText("Start again");
    await start.setEnabled(false);
    await sound.setChecked(false);
    result.changed = await K.core.invoke("bar");
    result.items = (await game.items()).map((i) => [i.kind, i.rid]);
    result.get = (await game.get("sound")).rid === sound.rid;
    result.removed = (await game.removeAt(3)).rid === shot.rid;
    result.missing = await game.get("nothing");
    await start.setEnabled(true);
    await K.core.invoke("click", { at: [0, 0] });
    await K.core.invoke("click", { at: [0, 1] });
    await until(() => clicks.length >= 2, 'both clicks');
    result.clicks = clicks;
    result.soundAfterClick = await sound.isChecked();
    const popup = await M.Menu.new({ items: [await M.MenuItem.new({ text: "Here" })] });
    await popup.popup({ x: 20, y: 30 });
    result.popups = await until(async () => {
      const shown = await K.core.invoke("popups");
      return shown.length && shown;
    }, 'the popup');
    result.intoItself = await settle(game.append(game));
    result.menuAsItem = await settle(game.append(menu));
    result.badKind = await settle(K.core.invoke("plugin:menu|new", { kind: "Wheel" }));
    result.badAccel = await settle(start.setAccelerator("Hyper+A"));
    result.badOption = await settle(K.core.invoke("plugin:menu|new",
                                                  { kind: "Check", options: { checked: "yes" } }));
    result.noAction = await settle(K.core.invoke("plugin:menu|new",
                                                 { kind: "Predefined", options: { text: "X" } }));
    result.itemsInItem = await settle(K.core.invoke("plugin:menu|new",
                                                    { kind: "MenuItem", options: { items: [start.rid] } }));
    result.notChecked = await settle(K.core.invoke("plugin:menu|is_checked", { rid: start.rid }));
    result.nsapp = await settle(K.core.invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: menu.rid }));
    const fallback = await M.Menu.default();
    result.appPrevious = await fallback.setAsAppMenu();
    result.stillOwn = await K.core.invoke("bar");
    // A loop is refused however deep it is: a chain of 24 submenus cannot go into its bottom.
    const bottom = await M.Submenu.new({ text: "0" });
    let chain = bottom;
    for (let i = 1; i < 24; i++) chain = await M.Submenu.new({ text: String(i), items: [chain] });
    result.deepLoop = { rid: chain.rid, answer: await settle(bottom.append(chain)) };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  ASSERT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["previous"], nullptr);
  // The comparison is exact, so a mark, icon or accelerator on the wrong item would fail too.
  // Accelerators come back in GTK's notation: "CmdOrCtrl+S" as "<Primary>s" and "SHIFT+I" as
  // "<Shift>i".
  EXPECT_EQ(r["bar"], json::parse(R"([{"text": "Game", "items": [
      {"text": "Start", "accel": "<Primary>s"},
      {"text": "Sound", "checked": true, "accel": "<Shift>i"}, "---",
      {"text": "Shot", "icon": true}]}])"));
  EXPECT_GT(r["below"]["y"].get<int>(), 0) << "the web view sits below the menu bar";
  // The menu was not set again after the edits, so they must have reached the widgets already in
  // the bar.
  EXPECT_EQ(r["changed"][0]["items"][0],
            json::parse(R"({"text": "Start again", "disabled": true, "accel": "<Primary>s"})"));
  EXPECT_EQ(r["changed"][0]["items"][1]["checked"], false);
  // Listed in menu order, not in order of creation: append([quit, shot]) puts the separator, 5,
  // before the icon item, 4. The list is taken before removeAt(3), which removes the fourth item,
  // `shot`.
  EXPECT_EQ(r["items"],
            json::parse(R"([["MenuItem", 2], ["Check", 3], ["Predefined", 5], ["Icon", 4]])"));
  EXPECT_EQ(r["get"], true);
  EXPECT_EQ(r["removed"], true);
  // An unknown id gives null and not an error.
  EXPECT_EQ(r["missing"], nullptr);
  // Each action receives the id its item was made with, in the order of the clicks at [0, 0] and
  // [0, 1].
  EXPECT_EQ(r["clicks"], json::array({"start", "sound"}));
  EXPECT_EQ(r["soundAfterClick"], true);  // the click checked it again
  // The outer list holds the popups shown, the inner one the items of each: one popup with a
  // single item.
  EXPECT_EQ(r["popups"], json::parse(R"([[{"text": "Here"}]])"));
  // A menu counts as holding itself, so the loop check covers this case as well.
  EXPECT_EQ(r["intoItself"]["err"], "resource id 6 holds the menu it would be put in");
  // `menu` also holds `game`, so this would be a loop too; the expected message shows that the
  // kind is what gets reported.
  EXPECT_EQ(r["menuAsItem"]["err"], "resource id 7 is a Menu, which cannot be an item");
  EXPECT_EQ(r["badKind"]["err"],
            "invalid args `kind` for command `plugin:menu|new`: unknown kind `Wheel`, expected one "
            "of Menu, Submenu, MenuItem, Predefined, Check, Icon");
  // The setter's argument is called `value`, so the error uses that name and not `accelerator`.
  EXPECT_EQ(r["badAccel"]["err"],
            "invalid args `value` for command `plugin:menu|set_accelerator`: invalid accelerator "
            "`Hyper+A`: unknown modifier Hyper");
  // A new item's options are checked one by one, each worded under its own name.
  EXPECT_EQ(r["badOption"]["err"],
            "invalid args `checked` for command `plugin:menu|new`: invalid type: string \"yes\", "
            "expected a boolean");
  // `text` alone is not enough, because `item` selects which predefined item to make.
  EXPECT_EQ(r["noAction"]["err"],
            "invalid args `item` for command `plugin:menu|new`: a Predefined item needs `item`: "
            "separator, copy, cut, paste, select_all, undo, redo, minimize, maximize, fullscreen, "
            "hide, close_window, quit or about");
  EXPECT_EQ(
      r["itemsInItem"]["err"],
      "invalid args `items` for command `plugin:menu|new`: only a Menu or Submenu holds items");
  EXPECT_EQ(r["notChecked"]["err"], "resource id 2 is a MenuItem, which has no check mark");
  // A command for another platform is refused with an error, so the page can tell that it did
  // nothing.
  EXPECT_EQ(r["nsapp"]["err"],
            "plugin:menu|set_as_help_menu_for_nsapp is not supported on this platform");
  // Null although the window has a menu: the application's menu is kept apart, and none was set
  // before.
  EXPECT_EQ(r["appPrevious"], nullptr);
  // The window keeps its own menu over the application's.
  EXPECT_EQ(r["stillOwn"][0]["text"], "Game");
  // The loop adds 23 submenus around `bottom`, 24 in all, and `chain` ends as the outermost. Its
  // id comes after many other resources, so the expected message is built from the id the page
  // reports and not from a fixed number.
  EXPECT_EQ(r["deepLoop"]["answer"], (json{{"err", "resource id " + r["deepLoop"]["rid"].dump() +
                                                       " holds the menu it would be put in"}}));
}

}  // namespace
}  // namespace webshell
