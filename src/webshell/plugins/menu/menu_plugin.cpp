// "plugin:menu|...": menus the pages build, shown as a window's menu bar or as a popup.
// An item is named by its resource id `rid` and answered as [rid, kind]; setters take `value`.
//   new {kind, options?} -> [rid, id]. kind: "Menu", "Submenu", "MenuItem", "Predefined",
//     "Check", "Icon"; options: id, text, enabled, accelerator, checked (Check), icon (Icon: an
//     image resource id, path or image bytes), items (Menu, Submenu: resource ids), item
//     (Predefined: separator, copy, cut, paste, select_all, undo, redo, minimize, maximize,
//     fullscreen, hide, close_window, quit, about)
//   append, prepend {rid, items}; insert {rid, items, position}; remove {rid, item};
//   remove_at {rid, position} -> the removed [rid, kind] or null; items {rid} -> [[rid, kind]];
//   get {rid, id} -> [rid, kind] of the item with that id, or null
//   popup {rid, window?, at?: {x, y}}; create_default -> [rid, id] of a File/Edit/View/Window/
//     Help menu; set_as_app_menu {rid} (every window) and set_as_window_menu {rid, window?}
//     -> the menu they replace as [rid, kind], or null
//   text, is_enabled, is_checked {rid}; set_text, set_enabled, set_checked, set_accelerator,
//     set_icon {rid, value}
// A click on an item reaches the pages as the event "kabuk://menu-event" with {id}.
#include "webshell/plugins/menu/menu_plugin.h"
#include "webshell/app_state.h"
#include "webshell/plugins/args.h"
#include "webshell/plugins/menu/accelerator.h"
#include "webshell/plugins/menu/menu_gtk.h"
#include "webshell/plugins/table_plugin.h"

namespace webshell {

namespace embedded {
extern const std::string_view menu_js;
}

namespace {

using Node = std::shared_ptr<MenuNode>;

nlohmann::ordered_json reference(const MenuNode& node) {
  return nlohmann::ordered_json::array({node.rid, menu_kind_name(node.kind)});
}

nlohmann::ordered_json reference_or_null(const Node& node) {
  return node ? reference(*node) : nlohmann::ordered_json();
}

// A node that holds items (a menu or a submenu).
struct Holder {
  Node node;
};

// What a command of an item reads or changes; only some kinds of item have it.
enum class Facet { text, enabled, checked, accelerator, icon };

// An item that has the facet F.
template <Facet F>
struct ItemWith {
  Node node;
};

// What a whole menu is made: the application's menu or a window's.
enum class MenuRole { app, window };

// A node that is a whole Menu, for the role R.
template <MenuRole R>
struct WholeMenu {
  Node node;
};

// An accelerator as a page sets it: a valid text such as "CmdOrCtrl+Q", or null for none ("").
struct AcceleratorText {
  std::string text;
};

base::Result<std::string> accelerator_from(const nlohmann::json& value) {
  if (value.is_null()) return std::string();
  if (!value.is_string()) return base::err("an accelerator is a text such as \"CmdOrCtrl+Q\"");
  auto parsed = parse_accelerator(value.get<std::string>());
  if (!parsed) return std::move(parsed).take_error();
  return value.get<std::string>();
}

base::Error not_a(const MenuNode& node, std::string_view which) {
  return base::err("resource id " + std::to_string(node.rid) + " is a " +
                   std::string(menu_kind_name(node.kind)) + ", which " + std::string(which));
}

base::Result<MenuKind> menu_kind(const Request& request, std::string_view key,
                                 const std::string& name) {
  const auto kind = menu_kind_from_name(name);
  if (!kind) {
    return base::err(
        invalid_args(key, request.name,
                     "unknown kind `" + name +
                         "`, expected one of Menu, Submenu, MenuItem, Predefined, Check, Icon"));
  }
  return *kind;
}

base::Result<Holder> holder(const Request&, std::string_view, Node node) {
  if (!node->holds_items()) return not_a(*node, "holds no items");
  return Holder{std::move(node)};
}

template <Facet F>
base::Result<ItemWith<F>> item_with(const Request&, std::string_view, Node node) {
  const MenuKind kind = node->kind;
  bool has = false;
  std::string_view what;
  switch (F) {
    case Facet::text:
    case Facet::enabled:
      has = kind != MenuKind::menu;
      what = F == Facet::text ? "text" : "enabled state";
      break;
    case Facet::checked:
      has = kind == MenuKind::check;
      what = "check mark";
      break;
    case Facet::accelerator:
      has = kind == MenuKind::item || kind == MenuKind::check || kind == MenuKind::icon;
      what = "accelerator";
      break;
    case Facet::icon:
      has = kind == MenuKind::icon;
      what = "icon";
      break;
  }
  if (!has) return not_a(*node, "has no " + std::string(what));
  return ItemWith<F>{std::move(node)};
}

template <MenuRole R>
base::Result<WholeMenu<R>> whole_menu(const Request&, std::string_view, Node node) {
  if (node->kind != MenuKind::menu) {
    return base::err(R == MenuRole::app ? "only a Menu can be the application's menu"
                                        : "only a Menu can be a window's menu");
  }
  return WholeMenu<R>{std::move(node)};
}

}  // namespace

template <>
struct ArgKind<MenuKind> : RefinedKind<std::string, menu_kind> {};
template <>
struct ArgKind<Holder> : RefinedKind<Node, holder> {};
template <Facet F>
struct ArgKind<ItemWith<F>> : RefinedKind<Node, item_with<F>> {};
template <MenuRole R>
struct ArgKind<WholeMenu<R>> : RefinedKind<Node, whole_menu<R>> {};

template <>
struct ArgKind<AcceleratorText> {
  static base::Result<AcceleratorText> read(const Request& request, std::string_view key,
                                            const nlohmann::json& value) {
    auto text = accelerator_from(value);
    if (!text) return base::err(invalid_args(key, request.name, text.error()));
    return AcceleratorText{std::move(*text)};
  }
};

namespace {

// The options of a new item; each one absent or null keeps the item's default. `item` names a
// Predefined item's action; `items` (resource ids) fill a Menu or Submenu.
struct NewItem {
  std::optional<std::string> id;
  std::optional<std::string> text;
  std::optional<bool> enabled;
  std::optional<bool> checked;
  std::optional<AcceleratorText> accelerator;
  std::optional<ImageData> icon;
  std::optional<std::string> item;
  std::optional<nlohmann::json> items;
};

}  // namespace

template <>
struct ArgRecord<NewItem> {
  static constexpr std::string_view expected = "a map";
  static constexpr auto fields = std::tuple{
      arg_field("id", &NewItem::id),
      arg_field("text", &NewItem::text),
      arg_field("enabled", &NewItem::enabled),
      arg_field("checked", &NewItem::checked),
      arg_field("accelerator", &NewItem::accelerator),
      arg_field("icon", &NewItem::icon),
      arg_field("item", &NewItem::item),
      arg_field("items", &NewItem::items),
  };
};

namespace {

// The items a page hands over: resource ids of menu items, never a top-level menu, never the
// holder itself or a submenu that holds it.
base::Result<std::vector<Node>> items_from(const Request& request, std::string_view key,
                                           const nlohmann::json& value, const MenuNode* holder) {
  const auto list = value.is_array() ? value : nlohmann::json::array({value});
  std::vector<Node> items;
  for (const auto& entry : list) {
    // [rid, kind] as the items are answered, or the bare rid.
    const auto& rid = entry.is_array() && !entry.empty() ? entry[0] : entry;
    if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > UINT32_MAX) {
      return invalid_type(request, key, value, "a sequence of menu item resource ids");
    }
    auto node = std::dynamic_pointer_cast<MenuNode>(
        resources_of(request).get(static_cast<std::uint32_t>(rid.get<std::uint64_t>())));
    if (!node) {
      return base::err("resource id " + rid.dump() + " is not a menu item");
    }
    if (node->kind == MenuKind::menu) {
      return base::err("resource id " + rid.dump() + " is a Menu, which cannot be an item");
    }
    if (holder && node->contains(holder)) {
      return base::err("resource id " + rid.dump() + " holds the menu it would be put in");
    }
    items.push_back(std::move(node));
  }
  return items;
}

base::Result<nlohmann::ordered_json> create(const Request& request, MenuHub&, MenuKind kind,
                                            std::optional<NewItem> options) {
  NewItem given = options ? std::move(*options) : NewItem{};
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  node->text = given.text.value_or("");
  if (given.enabled) node->enabled = *given.enabled;
  if (given.checked) node->checked = *given.checked;
  if (given.accelerator) node->accelerator = given.accelerator->text;
  if (given.icon) node->icon = std::move(*given.icon);
  if (kind == MenuKind::predefined) {
    if (!given.item || !is_predefined_action(*given.item)) {
      return base::err(invalid_args(
          "item", request.name,
          "a Predefined item needs `item`: separator, copy, cut, paste, select_all, undo, redo, "
          "minimize, maximize, fullscreen, hide, close_window, quit or about"));
    }
    node->action = *given.item;
    if (node->text.empty()) node->text = predefined_text(node->action);
  }
  if (given.items && !given.items->is_null()) {
    if (!node->holds_items()) {
      return base::err(invalid_args("items", request.name, "only a Menu or Submenu holds items"));
    }
    auto nodes = items_from(request, "items", *given.items, nullptr);
    if (!nodes) return std::move(nodes).take_error();
    node->items = std::move(*nodes);
  }
  const auto rid = resources_of(request).add(node);
  const std::string id = given.id.value_or("");
  node->id = id.empty() ? "menu-item-" + std::to_string(rid) : id;
  return nlohmann::ordered_json::array({rid, node->id});
}

// append, prepend, insert: `at` is where the items go, or none for the end.
base::Result<void> put_items(const Request& request, MenuHub& hub, const Holder& holder,
                             const nlohmann::json& value, std::optional<std::int64_t> at) {
  auto items = items_from(request, "items", value, holder.node.get());
  if (!items) return std::move(items).take_error();
  auto& list = holder.node->items;
  const auto position =
      at ? static_cast<std::size_t>(std::clamp<std::int64_t>(*at, 0, list.size())) : list.size();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), items->begin(), items->end());
  hub.changed(request.app.state());
  return {};
}

base::Result<void> append(const Request& request, MenuHub& hub, const Holder& holder,
                          const nlohmann::json& items) {
  return put_items(request, hub, holder, items, std::nullopt);
}
base::Result<void> prepend(const Request& request, MenuHub& hub, const Holder& holder,
                           const nlohmann::json& items) {
  return put_items(request, hub, holder, items, 0);
}
base::Result<void> insert(const Request& request, MenuHub& hub, std::int64_t position,
                          const Holder& holder, const nlohmann::json& items) {
  return put_items(request, hub, holder, items, position);
}

base::Result<void> remove(const Request& request, MenuHub& hub, const Holder& holder,
                          const Node& item) {
  auto& list = holder.node->items;
  const auto found = std::find(list.begin(), list.end(), item);
  if (found == list.end()) {
    return base::err("resource id " + std::to_string(item->rid) +
                     " is not an item of resource id " + std::to_string(holder.node->rid));
  }
  list.erase(found);
  hub.changed(request.app.state());
  return {};
}

// The removed item, or null when there is none at `position`.
nlohmann::ordered_json remove_at(const Request& request, MenuHub& hub, const Holder& holder,
                                 std::int64_t position) {
  auto& list = holder.node->items;
  if (position < 0 || position >= static_cast<std::int64_t>(list.size())) return nullptr;
  const auto removed = list[static_cast<std::size_t>(position)];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
  hub.changed(request.app.state());
  return reference(*removed);
}

nlohmann::ordered_json items(MenuHub&, const Holder& holder) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : holder.node->items) list.push_back(reference(*item));
  return list;
}

nlohmann::ordered_json get(MenuHub&, const Holder& holder, const std::string& id) {
  for (const auto& item : holder.node->items) {
    if (item->id == id) return reference(*item);
  }
  return nullptr;
}

// On the window named by `window`, or the caller's.
base::Result<void> popup(const Request& request, MenuHub&, const Holder& holder,
                         NativeWindow* window, const std::optional<Point>& at) {
  popup_menu(request.app.state(), *window, holder.node, at);
  return {};
}

Node add_node(const Request& request, MenuKind kind, std::string text, std::string action = {},
              std::vector<Node> items = {}) {
  auto node = std::make_shared<MenuNode>();
  node->kind = kind;
  node->text = std::move(text);
  node->action = std::move(action);
  if (kind == MenuKind::predefined && node->text.empty())
    node->text = predefined_text(node->action);
  node->items = std::move(items);
  const auto rid = resources_of(request).add(node);
  node->id = "menu-item-" + std::to_string(rid);
  return node;
}

nlohmann::ordered_json create_default(const Request& request, MenuHub&) {
  const auto predefined = [&](const char* action) {
    return add_node(request, MenuKind::predefined, "", action);
  };
  std::vector<Node> submenus;
  submenus.push_back(add_node(request, MenuKind::submenu, "File", {},
                              {predefined("close_window"), predefined("quit")}));
  submenus.push_back(add_node(request, MenuKind::submenu, "Edit", {},
                              {predefined("undo"), predefined("redo"), predefined("separator"),
                               predefined("cut"), predefined("copy"), predefined("paste"),
                               predefined("separator"), predefined("select_all")}));
  submenus.push_back(add_node(request, MenuKind::submenu, "View", {}, {predefined("fullscreen")}));
  submenus.push_back(add_node(request, MenuKind::submenu, "Window", {},
                              {predefined("minimize"), predefined("maximize"),
                               predefined("separator"), predefined("close_window")}));
  submenus.push_back(add_node(request, MenuKind::submenu, "Help", {}, {predefined("about")}));
  const auto menu = add_node(request, MenuKind::menu, "", {}, std::move(submenus));
  return nlohmann::ordered_json::array({menu->rid, menu->id});
}

// The menu it replaces, or null.
nlohmann::ordered_json set_as_app_menu(const Request& request, MenuHub& hub,
                                       const WholeMenu<MenuRole::app>& menu) {
  auto previous = std::exchange(hub.app_menu, menu.node);
  hub.changed(request.app.state());
  return reference_or_null(previous);
}

nlohmann::ordered_json set_as_window_menu(const Request& request, MenuHub& hub,
                                          const WholeMenu<MenuRole::window>& menu,
                                          NativeWindow* window) {
  auto previous = std::exchange(hub.window_menus[window->label], menu.node);
  hub.changed(request.app.state());
  return reference_or_null(previous);
}

std::string text(MenuHub&, const ItemWith<Facet::text>& item) { return item.node->text; }

base::Result<void> set_text(const Request& request, MenuHub& hub, const ItemWith<Facet::text>& item,
                            const std::string& text) {
  item.node->text = text;
  hub.changed(request.app.state());
  return {};
}

bool is_enabled(MenuHub&, const ItemWith<Facet::enabled>& item) { return item.node->enabled; }

base::Result<void> set_enabled(const Request& request, MenuHub& hub,
                               const ItemWith<Facet::enabled>& item, bool enabled) {
  item.node->enabled = enabled;
  hub.changed(request.app.state());
  return {};
}

bool is_checked(MenuHub&, const ItemWith<Facet::checked>& item) { return item.node->checked; }

base::Result<void> set_checked(const Request& request, MenuHub& hub,
                               const ItemWith<Facet::checked>& item, bool checked) {
  item.node->checked = checked;
  hub.changed(request.app.state());
  return {};
}

base::Result<void> set_accelerator(const Request& request, MenuHub& hub,
                                   const ItemWith<Facet::accelerator>& item,
                                   const AcceleratorText& accelerator) {
  item.node->accelerator = accelerator.text;
  hub.changed(request.app.state());
  return {};
}

// null takes the picture away.
base::Result<void> set_icon(const Request& request, MenuHub& hub, const ItemWith<Facet::icon>& item,
                            OrNull<ImageData> icon) {
  item.node->icon = std::move(icon.value);
  hub.changed(request.app.state());
  return {};
}

// macOS's application-wide Window and Help menus: no menu of this desktop corresponds to them.
base::Result<void> unsupported(const Request& request, MenuHub&) {
  return base::err(not_supported_text(request.name));
}

constexpr PluginCommand<MenuHub> kCommands[] = {
    command<create>("new", "kind", "options"),
    command<append>("append", "rid", "items"),
    command<prepend>("prepend", "rid", "items"),
    command<insert>("insert", "position", "rid", "items"),
    command<remove>("remove", "rid", "item"),
    command<remove_at>("remove_at", "rid", "position"),
    command<items>("items", "rid"),
    command<get>("get", "rid", "id"),
    command<popup>("popup", "rid", or_caller("window"), "at"),
    command<create_default>("create_default"),
    command<set_as_app_menu>("set_as_app_menu", "rid"),
    command<set_as_window_menu>("set_as_window_menu", "rid", or_caller("window")),
    command<text>("text", "rid"),
    command<set_text>("set_text", "rid", "value"),
    command<is_enabled>("is_enabled", "rid"),
    command<set_enabled>("set_enabled", "rid", "value"),
    command<set_accelerator>("set_accelerator", "rid", "value"),
    command<is_checked>("is_checked", "rid"),
    command<set_checked>("set_checked", "rid", "value"),
    command<set_icon>("set_icon", "rid", "value"),
    command<unsupported>("set_as_windows_menu_for_nsapp"),
    command<unsupported>("set_as_help_menu_for_nsapp"),
};

}  // namespace

std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<MenuHub> hub) {
  return make_table_plugin<MenuHub>("menu", std::move(hub), {kCommands},
                                    page_part("menu", embedded::menu_js));
}

}  // namespace webshell
