/*
 * Builds GTK menu widgets from a MenuNode tree and turns the activation of an item into a built-in
 * action or an event to the pages. append_items and build_item call each other to walk the tree,
 * and on_activate answers both clicks and shortcuts. A rebuild throws a window's old bar away and
 * reads the nodes again; it finds the old bar and shortcut group as data stored on the window's
 * GTK objects.
 */
#include "webshell/plugins/menu/menu_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webshell/app_state.h"
#include "webshell/plugins/menu/accelerator.h"

namespace webshell {

namespace {

constexpr const char* kMenuBarKey = "webshell-menu-bar";
constexpr const char* kAccelsKey = "webshell-menu-accels";
constexpr int kIconSize = 16;

// What on_activate needs, one per connected item. Node and state are held weakly, so a widget
// keeps neither alive, and its click does nothing once they are gone.
struct ItemData {
  std::weak_ptr<MenuNode> node;
  MenuContext context;
};

// The window is looked up by label at the time of the click, since it may have closed after the
// menu was built. "quit" comes before the lookup because it needs no window.
void run_action(const std::string& action, const MenuContext& context) {
  auto state = context.state.lock();
  if (!state) return;
  if (action == "quit") return AppHandle(state).exit(0);
  NativeWindow* window = find_window(*state, context.window_label);
  if (!window) return;
  GtkWindow* gtk = GTK_WINDOW(window->window);
  struct Edit {
    const char* action;
    const char* command;
  };
  static constexpr Edit kEdits[] = {
      {"copy", WEBKIT_EDITING_COMMAND_COPY},   {"cut", WEBKIT_EDITING_COMMAND_CUT},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
  };
  for (const auto& edit : kEdits) {
    if (action == edit.action) {
      return webkit_web_view_execute_editing_command(window->webview, edit.command);
    }
  }
  if (action == "minimize") {
    gtk_window_iconify(gtk);
  } else if (action == "maximize") {
    if (gtk_window_is_maximized(gtk)) {
      gtk_window_unmaximize(gtk);
    } else {
      gtk_window_maximize(gtk);
    }
  } else if (action == "fullscreen") {
    window_set_fullscreen(*window, !window_is_fullscreen(*window));
  } else if (action == "hide") {
    gtk_widget_hide(window->window);
  } else if (action == "close_window") {
    gtk_window_close(gtk);
  } else if (action == "about") {
    gtk_show_about_dialog(gtk, "program-name", state->config.product_name.c_str(), "version",
                          state->config.version.c_str(), nullptr);
  }
}

void on_activate(GtkMenuItem* widget, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  auto node = item->node.lock();
  if (!node) return;
  if (node->kind == MenuKind::predefined) return run_action(node->action, item->context);
  if (node->kind == MenuKind::check) {
    // GTK has already flipped the mark when this handler runs, so this reads the new value.
    // Without storing it, the next rebuild would bring back the old mark.
    node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
  }
  if (auto state = item->context.state.lock()) {
    nlohmann::ordered_json payload;
    payload["id"] = node->id;
    emit_event(state, kMenuEvent, payload, std::nullopt);
  }
}

// The label child that shows the text and the shortcut.
GtkWidget* labelled_item(const MenuNode& node, GtkWidget* item) {
  GtkWidget* label = gtk_accel_label_new(node.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  if (node.kind == MenuKind::icon && node.icon) {
    // A menu item takes a single child, so picture and label share a box.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GdkPixbuf* full = image_pixbuf(*node.icon);
    GdkPixbuf* small = gdk_pixbuf_scale_simple(full, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small), FALSE, FALSE, 0);
    g_object_unref(small);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  // Set on the label itself, so the shortcut is also shown in menus built without an accelerator
  // group, where no key is bound. Text that cannot be read shows nothing.
  if (!node.accelerator.empty()) {
    if (auto accelerator = parse_accelerator(node.accelerator)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator->key,
                                GdkModifierType(accelerator->modifiers));
    }
  }
  return item;
}

void append_items(GtkMenuShell* shell, const MenuNode& menu, const MenuContext& context,
                  GtkAccelGroup* accels, int depth);

GtkWidget* build_item(const std::shared_ptr<MenuNode>& node, const MenuContext& context,
                      GtkAccelGroup* accels, int depth) {
  GtkWidget* item = nullptr;
  if (node->kind == MenuKind::predefined && node->action == "separator") {
    return gtk_separator_menu_item_new();
  }
  if (node->kind == MenuKind::check) {
    item = gtk_check_menu_item_new();
    // Before the handler is connected: setting the mark emits "activate".
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
  } else {
    item = gtk_menu_item_new();
  }
  labelled_item(*node, item);
  gtk_widget_set_sensitive(item, node->enabled);
  if (node->kind == MenuKind::submenu) {
    GtkWidget* submenu = gtk_menu_new();
    if (accels) gtk_menu_set_accel_group(GTK_MENU(submenu), accels);
    append_items(GTK_MENU_SHELL(submenu), *node, context, accels, depth + 1);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    // Returns before the handler is connected, so opening a submenu sends no event.
    return item;
  }
  if (accels && !node->accelerator.empty()) {
    if (auto accelerator = parse_accelerator(node->accelerator)) {
      gtk_widget_add_accelerator(item, "activate", accels, accelerator->key,
                                 GdkModifierType(accelerator->modifiers), GTK_ACCEL_VISIBLE);
    }
  }
  // The connection owns the ItemData: GTK calls the deleter when the handler goes away, at the
  // latest with the item.
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_activate), new ItemData{node, context},
      [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
  return item;
}

void append_items(GtkMenuShell* shell, const MenuNode& menu, const MenuContext& context,
                  GtkAccelGroup* accels, int depth) {
  // Top-level items have depth 0, so with a limit of 16 the items at depths 0 to 15 are shown. A
  // submenu at depth 15 still appears, but its own items would be at depth 16 and it opens empty.
  // The limit also bounds the recursion.
  if (depth >= kMaxMenuDepth) return;
  for (const auto& node : menu.items) {
    // A top-level menu inside another shows as its items' submenu would not: it is left out.
    if (node->kind == MenuKind::menu) continue;
    gtk_menu_shell_append(shell, build_item(node, context, accels, depth));
  }
}

}  // namespace

GtkWidget* build_gtk_menu(const std::shared_ptr<MenuNode>& menu, const MenuContext& context) {
  GtkWidget* widget = gtk_menu_new();
  append_items(GTK_MENU_SHELL(widget), *menu, context, nullptr, 0);
  // For a GtkMenu this shows the items but not the menu, which appears only when it is popped up.
  gtk_widget_show_all(widget);
  return widget;
}

void rebuild_window_menus(const std::shared_ptr<AppState>& state, const MenuHub& hub) {
  for (auto& [label, window] : state->windows) {
    if (!window->box) continue;
    if (auto* old =
            static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window->box), kMenuBarKey))) {
      // The key is stored without a destroy function, so it must be cleared by hand or it would
      // point to a destroyed bar.
      g_object_set_data(G_OBJECT(window->box), kMenuBarKey, nullptr);
      gtk_widget_destroy(old);
    }
    if (auto* old =
            static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window->window), kAccelsKey))) {
      // Taken off the window while the stored reference still keeps the group alive; clearing the
      // key then drops that reference. Left on, the old shortcuts would keep working beside the
      // new ones.
      gtk_window_remove_accel_group(GTK_WINDOW(window->window), old);
      g_object_set_data(G_OBJECT(window->window), kAccelsKey, nullptr);
    }
    // An entry for the window wins even when it holds null: such a window gets no bar, although
    // there is an app menu.
    const auto own = hub.window_menus.find(label);
    const auto menu = own != hub.window_menus.end() ? own->second : hub.app_menu;
    if (!menu) continue;
    GtkAccelGroup* accels = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window->window), accels);
    g_object_set_data_full(G_OBJECT(window->window), kAccelsKey, accels, g_object_unref);
    GtkWidget* bar = gtk_menu_bar_new();
    append_items(GTK_MENU_SHELL(bar), *menu, MenuContext{state, label}, accels, 0);
    gtk_box_pack_start(GTK_BOX(window->box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    g_object_set_data(G_OBJECT(window->box), kMenuBarKey, bar);
  }
}

void popup_menu(const std::shared_ptr<AppState>& state, NativeWindow& window,
                const std::shared_ptr<MenuNode>& menu, std::optional<Point> at) {
  GtkWidget* popup = build_gtk_menu(menu, MenuContext{state, window.label});
  gtk_menu_attach_to_widget(GTK_MENU(popup), window.window, nullptr);
  // Destroyed from the loop once closed, after the chosen item has run.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // GTK closes the menu before it activates the chosen item, so destroying it
                     // right here would disconnect on_activate before it could run.
                     g_idle_add(
                         [](gpointer widget) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(widget));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  GtkWidget* view = GTK_WIDGET(window.webview);
  if (at && gtk_widget_get_window(view)) {
    const int scale = gtk_widget_get_scale_factor(view);
    // A widget without a window of its own is placed in its parent's.
    GtkAllocation area{};
    if (!gtk_widget_get_has_window(view)) gtk_widget_get_allocation(view, &area);
    // GTK counts in logical pixels: at scale 2, a point of (300, 150) becomes (150, 75), and in a
    // view placed at (0, 30) in its parent's window it ends up at (150, 105).
    const GdkRectangle point{area.x + at->x / scale, area.y + at->y / scale, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), gtk_widget_get_window(view), &point,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
  }
}

}  // namespace webshell
