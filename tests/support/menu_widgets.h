// Menus as GTK shows them, read from the widget tree: a menu shell as JSON, one entry per item:
// "---" for a separator, else {"text"} with "disabled": true, "checked" (check items), "icon":
// true (a picture beside the text), "accel" (the shortcut, as gtk_accelerator_name writes it)
// and "items" (a submenu) where they apply. Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace qm_test {

namespace menu_widgets_detail {

// The label is the item's child, or sits in a box beside the item's icon.
inline GtkWidget* item_label(GtkWidget* item) {
  GtkWidget* found = nullptr;
  std::function<void(GtkWidget*)> find = [&](GtkWidget* widget) {
    if (GTK_IS_LABEL(widget) && !found) found = widget;
    if (GTK_IS_CONTAINER(widget) && !GTK_IS_MENU_ITEM(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* c = children; c; c = c->next) find(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item))) find(child);
  return found;
}

}  // namespace menu_widgets_detail

inline nlohmann::json menu_shell_json(GtkWidget* shell);

inline nlohmann::json menu_item_json(GtkWidget* item) {
  using namespace menu_widgets_detail;
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
  GtkWidget* label = item_label(item);
  nlohmann::json entry{{"text", label ? gtk_label_get_text(GTK_LABEL(label)) : ""}};
  if (!gtk_widget_get_sensitive(item)) entry["disabled"] = true;
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    entry["checked"] = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
  }
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item)); child && GTK_IS_BOX(child)) {
    entry["icon"] = true;
  }
  if (label && GTK_IS_ACCEL_LABEL(label)) {
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &modifiers);
    if (key != 0) {
      gchar* name = gtk_accelerator_name(key, modifiers);
      entry["accel"] = name;
      g_free(name);
    }
  }
  if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
    entry["items"] = menu_shell_json(submenu);
  }
  return entry;
}

inline nlohmann::json menu_shell_json(GtkWidget* shell) {
  nlohmann::json items = nlohmann::json::array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* c = children; c; c = c->next) items.push_back(menu_item_json(GTK_WIDGET(c->data)));
  g_list_free(children);
  return items;
}

// The menu bar above a window's web view, or null.
inline GtkWidget* menu_bar_of(WebKitWebView* view) {
  GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(view));
  GtkWidget* bar = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* c = children; c; c = c->next) {
    if (GTK_IS_MENU_BAR(c->data)) bar = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  return bar;
}

// The popup menus attached to the web view's window that are on screen.
inline nlohmann::json shown_popups(WebKitWebView* view) {
  nlohmann::json shown = nlohmann::json::array();
  GList* menus = gtk_menu_get_for_attach_widget(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  for (GList* m = menus; m; m = m->next) {
    if (gtk_widget_get_mapped(GTK_WIDGET(m->data))) {
      shown.push_back(menu_shell_json(GTK_WIDGET(m->data)));
    }
  }
  return shown;
}

}  // namespace qm_test
