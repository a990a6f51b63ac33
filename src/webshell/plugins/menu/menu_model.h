// Menus as the pages build them: a tree of nodes held as resources, from which GTK menus are
// built wherever one is shown (a window's menu bar, a popup, a tray icon's menu). The tree is
// the truth; the widgets are rebuilt from it after every change.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/plugins/image/image_data.h"
#include "webshell/plugins/resources/resource_table.h"

namespace webshell {

struct AppState;

enum class MenuKind {
  menu,        // a menu bar's or popup's top level: items only
  submenu,     // a labelled item that opens its items
  item,        // a plain labelled item
  predefined,  // an item with an action of its own (copy, quit, ...) or a separator
  check,       // an item with a check mark
  icon,        // an item with a picture before its text
};

std::string_view menu_kind_name(MenuKind kind);  // "Menu", "Submenu", "MenuItem", ...
std::optional<MenuKind> menu_kind_from_name(std::string_view name);

// A predefined item's action. Their words and default texts are in menu_model.cpp.
bool is_predefined_action(std::string_view word);
std::string predefined_text(std::string_view word);

// Menus nest at most this deep where they are shown; deeper items are left out. (Only where
// they are shown: a menu may hold deeper ones, and contains() looks at every level.)
inline constexpr int kMaxMenuDepth = 16;

struct MenuNode final : Resource {
  static constexpr std::string_view what = "a menu or menu item";
  MenuKind kind = MenuKind::item;
  std::string id;  // what the page's click handler is told
  std::string text;
  bool enabled = true;
  bool checked = false;                          // check items
  std::string accelerator;                       // "" for none; valid when set
  std::optional<ImageData> icon;                 // icon items
  std::string action;                            // predefined items
  std::vector<std::shared_ptr<MenuNode>> items;  // menus and submenus

  bool holds_items() const { return kind == MenuKind::menu || kind == MenuKind::submenu; }
  // True when `other` is this node or lies below it, at any depth. Each node below is looked at
  // once however often it is shared, so the check costs at most the count of nodes.
  bool contains(const MenuNode* other) const;
};

// The menus an application shows, shared by the menu and tray plugins. Main thread.
class MenuHub {
 public:
  std::shared_ptr<MenuNode> app_menu;  // every window's menu unless it has its own
  std::map<std::string, std::shared_ptr<MenuNode>> window_menus;  // by window label

  // Called after every change of any menu, so that whoever shows one rebuilds it.
  std::uint64_t watch(std::function<void()> rebuild);
  void unwatch(std::uint64_t id);
  // Rebuilds every window's menu bar and tells the watchers.
  void changed(const std::shared_ptr<AppState>& state);

 private:
  std::map<std::uint64_t, std::function<void()>> watchers_;
  std::uint64_t next_ = 1;
};

}  // namespace webshell
