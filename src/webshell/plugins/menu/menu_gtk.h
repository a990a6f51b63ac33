// GTK widgets built from the menu tree: window menu bars, popups and the menus of tray icons.
// A click on an item (not a predefined one) reaches the pages as the event kMenuEvent with
// {id}; a check item's mark is kept in its node first. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/plugins/args.h"
#include "webshell/plugins/menu/menu_model.h"

typedef struct _GtkWidget GtkWidget;

namespace webshell {

struct AppState;
struct NativeWindow;

inline constexpr std::string_view kMenuEvent = "kabuk://menu-event";

// Where a menu's predefined items act: the window they were shown in (or, for a tray menu, the
// first window).
struct MenuContext {
  std::weak_ptr<AppState> state;
  std::string window_label;
};

// A new GtkMenu (floating) with the items of `menu`.
GtkWidget* build_gtk_menu(const std::shared_ptr<MenuNode>& menu, const MenuContext& context);

// Gives every window the menu bar of its own menu or the app menu, or none.
void rebuild_window_menus(const std::shared_ptr<AppState>& state, const MenuHub& hub);

// Shows `menu` as a popup over the window's web view: at `at` (physical pixels from the web
// view's top left corner) or, without it, at the pointer. It goes once it is closed.
void popup_menu(const std::shared_ptr<AppState>& state, NativeWindow& window,
                const std::shared_ptr<MenuNode>& menu, std::optional<Point> at);

}  // namespace webshell
