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

namespace webshell {

namespace embedded {
extern const std::string_view menu_js;
}

namespace {

using Node = std::shared_ptr<MenuNode>;

nlohmann::ordered_json reference(const MenuNode& node) {
  return nlohmann::ordered_json::array({node.rid, menu_kind_name(node.kind)});
}

base::Result<Node> take_node(const Request& request, std::string_view key = "rid") {
  return take_resource<MenuNode>(request, "a menu or menu item", key);
}

// A node that holds items (a menu or a submenu).
base::Result<Node> take_holder(const Request& request) {
  auto node = take_node(request);
  if (node && !(*node)->holds_items()) {
    return base::err("resource id " + std::to_string((*node)->rid) + " is a " +
                     std::string(menu_kind_name((*node)->kind)) + ", which holds no items");
  }
  return node;
}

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

base::Result<std::string> accelerator_from(const nlohmann::json& value) {
  if (value.is_null()) return std::string();
  if (!value.is_string()) return base::err("an accelerator is a text such as \"CmdOrCtrl+Q\"");
  auto parsed = parse_accelerator(value.get<std::string>());
  if (!parsed) return std::move(parsed).take_error();
  return value.get<std::string>();
}

void create(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto kind_name = take_string(request, "kind");
  if (!kind_name) return request.responder.reject(kind_name.error());
  const auto kind = menu_kind_from_name(*kind_name);
  if (!kind) {
    return request.responder.reject(
        invalid_args("kind", request.name,
                     "unknown kind `" + *kind_name +
                         "`, expected one of Menu, Submenu, MenuItem, Predefined, Check, Icon"));
  }
  const auto given = find_arg(request, "options").value_or(nlohmann::json::object());
  if (!given.is_object()) {
    return request.responder.reject(invalid_type(request, "options", given, "a map").message);
  }
  auto node = std::make_shared<MenuNode>();
  node->kind = *kind;
  const auto fail = [&](std::string text) {
    request.responder.reject(invalid_args("options", request.name, text));
  };
  const auto text_of = [&](const char* member) -> std::optional<std::string> {
    const auto found = given.find(member);
    if (found == given.end() || found->is_null()) return std::string();
    if (!found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto id = text_of("id");
  const auto text = text_of("text");
  if (!id || !text) return fail("`id` and `text` are texts");
  node->text = *text;
  if (const auto enabled = given.find("enabled"); enabled != given.end() && !enabled->is_null()) {
    if (!enabled->is_boolean()) return fail("`enabled` is a boolean");
    node->enabled = enabled->get<bool>();
  }
  if (const auto checked = given.find("checked"); checked != given.end() && !checked->is_null()) {
    if (!checked->is_boolean()) return fail("`checked` is a boolean");
    node->checked = checked->get<bool>();
  }
  if (const auto accelerator = given.find("accelerator"); accelerator != given.end()) {
    auto text = accelerator_from(*accelerator);
    if (!text) return fail(text.error());
    node->accelerator = *text;
  }
  if (const auto icon = given.find("icon"); icon != given.end() && !icon->is_null()) {
    auto image = image_argument(request, "options", *icon);
    if (!image) return request.responder.reject(image.error());
    node->icon = std::move(*image);
  }
  if (*kind == MenuKind::predefined) {
    const auto action = given.find("item");
    if (action == given.end() || !action->is_string() ||
        !is_predefined_action(action->get<std::string>())) {
      return fail(
          "a Predefined item needs `item`: separator, copy, cut, paste, select_all, undo, redo, "
          "minimize, maximize, fullscreen, hide, close_window, quit or about");
    }
    node->action = action->get<std::string>();
    if (node->text.empty()) node->text = predefined_text(node->action);
  }
  if (const auto items = given.find("items"); items != given.end() && !items->is_null()) {
    if (!node->holds_items()) return fail("only a Menu or Submenu holds `items`");
    auto nodes = items_from(request, "options", *items, nullptr);
    if (!nodes) return request.responder.reject(nodes.error());
    node->items = std::move(*nodes);
  }
  const auto rid = resources_of(request).add(node);
  node->id = id->empty() ? "menu-item-" + std::to_string(rid) : *id;
  request.responder.resolve(nlohmann::ordered_json::array({rid, node->id}));
}

// append, prepend, insert: `at` is where the items go, or none for the end.
void put_items(Request& request, [[maybe_unused]] MenuHub& hub, std::optional<std::int64_t> at) {
  auto holder = take_holder(request);
  if (!holder) return request.responder.reject(holder.error());
  auto value = take_value(request, "items");
  if (!value) return request.responder.reject(value.error());
  auto items = items_from(request, "items", *value, holder->get());
  if (!items) return request.responder.reject(items.error());
  auto& list = (*holder)->items;
  const auto position =
      at ? static_cast<std::size_t>(std::clamp<std::int64_t>(*at, 0, list.size())) : list.size();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), items->begin(), items->end());
  hub.changed(request.app.state());
  request.responder.resolve(nullptr);
}

void append(Request& request, [[maybe_unused]] MenuHub& hub) {
  put_items(request, hub, std::nullopt);
}
void prepend(Request& request, [[maybe_unused]] MenuHub& hub) { put_items(request, hub, 0); }
void insert(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto position = take_int(request, "position");
  if (!position) return request.responder.reject(position.error());
  put_items(request, hub, *position);
}

void remove(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto holder = take_holder(request);
  if (!holder) return request.responder.reject(holder.error());
  auto item = take_node(request, "item");
  if (!item) return request.responder.reject(item.error());
  auto& list = (*holder)->items;
  const auto found = std::find(list.begin(), list.end(), *item);
  if (found == list.end()) {
    return request.responder.reject("resource id " + std::to_string((*item)->rid) +
                                    " is not an item of resource id " +
                                    std::to_string((*holder)->rid));
  }
  list.erase(found);
  hub.changed(request.app.state());
  request.responder.resolve(nullptr);
}

void remove_at(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto holder = take_holder(request);
  if (!holder) return request.responder.reject(holder.error());
  auto position = take_int(request, "position");
  if (!position) return request.responder.reject(position.error());
  auto& list = (*holder)->items;
  if (*position < 0 || *position >= static_cast<std::int64_t>(list.size())) {
    return request.responder.resolve(nullptr);
  }
  const auto removed = list[static_cast<std::size_t>(*position)];
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(*position));
  hub.changed(request.app.state());
  request.responder.resolve(reference(*removed));
}

void items(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto holder = take_holder(request);
  if (!holder) return request.responder.reject(holder.error());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& item : (*holder)->items) list.push_back(reference(*item));
  request.responder.resolve(std::move(list));
}

void get(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto holder = take_holder(request);
  if (!holder) return request.responder.reject(holder.error());
  auto id = take_string(request, "id");
  if (!id) return request.responder.reject(id.error());
  for (const auto& item : (*holder)->items) {
    if (item->id == *id) return request.responder.resolve(reference(*item));
  }
  request.responder.resolve(nullptr);
}

// The window named by `window`, or the caller's.
base::Result<NativeWindow*> target_window(const Request& request) {
  auto label = take_optional_string(request, "window");
  if (!label) return std::move(label).take_error();
  std::string name;
  if (*label) {
    name = **label;
  } else {
    auto caller = take_window(request);
    if (!caller) return std::move(caller).take_error();
    name = *caller;
  }
  NativeWindow* window = find_window(*request.app.state(), name);
  if (!window) return base::err("window not found");
  return window;
}

void popup(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto holder = take_holder(request);
  if (!holder) return request.responder.reject(holder.error());
  auto window = target_window(request);
  if (!window) return request.responder.reject(window.error());
  std::optional<Point> at;
  if (auto given = find_arg(request, "at")) {
    auto point = point_from(request, "at", *given);
    if (!point) return request.responder.reject(point.error());
    at = *point;
  }
  popup_menu(request.app.state(), **window, *holder, at);
  request.responder.resolve(nullptr);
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

void create_default(Request& request, [[maybe_unused]] MenuHub& hub) {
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
  request.responder.resolve(nlohmann::ordered_json::array({menu->rid, menu->id}));
}

nlohmann::ordered_json reference_or_null(const Node& node) {
  return node ? reference(*node) : nlohmann::ordered_json();
}

void set_as_app_menu(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto menu = take_node(request);
  if (!menu) return request.responder.reject(menu.error());
  if ((*menu)->kind != MenuKind::menu) {
    return request.responder.reject("only a Menu can be the application's menu");
  }
  auto previous = std::exchange(hub.app_menu, *menu);
  hub.changed(request.app.state());
  request.responder.resolve(reference_or_null(previous));
}

void set_as_window_menu(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto menu = take_node(request);
  if (!menu) return request.responder.reject(menu.error());
  if ((*menu)->kind != MenuKind::menu) {
    return request.responder.reject("only a Menu can be a window's menu");
  }
  auto window = target_window(request);
  if (!window) return request.responder.reject(window.error());
  auto& slot = hub.window_menus[(*window)->label];
  auto previous = std::exchange(slot, *menu);
  hub.changed(request.app.state());
  request.responder.resolve(reference_or_null(previous));
}

// An item of one of `kinds`, for a command that only they answer.
base::Result<Node> take_item(const Request& request, std::initializer_list<MenuKind> kinds,
                             std::string_view what) {
  auto node = take_node(request);
  if (!node) return node;
  if (std::find(kinds.begin(), kinds.end(), (*node)->kind) == kinds.end()) {
    return base::err("resource id " + std::to_string((*node)->rid) + " is a " +
                     std::string(menu_kind_name((*node)->kind)) + ", which has no " +
                     std::string(what));
  }
  return node;
}

constexpr std::initializer_list<MenuKind> kLabelled = {
    MenuKind::submenu, MenuKind::item, MenuKind::predefined, MenuKind::check, MenuKind::icon};

void text(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto node = take_item(request, kLabelled, "text");
  if (!node) return request.responder.reject(node.error());
  request.responder.resolve((*node)->text);
}

void set_text(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto node = take_item(request, kLabelled, "text");
  if (!node) return request.responder.reject(node.error());
  auto text = take_string(request, "value");
  if (!text) return request.responder.reject(text.error());
  (*node)->text = *text;
  hub.changed(request.app.state());
  request.responder.resolve(nullptr);
}

void is_enabled(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto node = take_item(request, kLabelled, "enabled state");
  if (!node) return request.responder.reject(node.error());
  request.responder.resolve((*node)->enabled);
}

void set_enabled(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto node = take_item(request, kLabelled, "enabled state");
  if (!node) return request.responder.reject(node.error());
  auto enabled = take_bool(request, "value");
  if (!enabled) return request.responder.reject(enabled.error());
  (*node)->enabled = *enabled;
  hub.changed(request.app.state());
  request.responder.resolve(nullptr);
}

void is_checked(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto node = take_item(request, {MenuKind::check}, "check mark");
  if (!node) return request.responder.reject(node.error());
  request.responder.resolve((*node)->checked);
}

void set_checked(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto node = take_item(request, {MenuKind::check}, "check mark");
  if (!node) return request.responder.reject(node.error());
  auto checked = take_bool(request, "value");
  if (!checked) return request.responder.reject(checked.error());
  (*node)->checked = *checked;
  hub.changed(request.app.state());
  request.responder.resolve(nullptr);
}

void set_accelerator(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto node = take_item(request, {MenuKind::item, MenuKind::check, MenuKind::icon}, "accelerator");
  if (!node) return request.responder.reject(node.error());
  auto value = take_value(request, "value");
  if (!value) return request.responder.reject(value.error());
  auto accelerator = accelerator_from(*value);
  if (!accelerator) {
    return request.responder.reject(invalid_args("value", request.name, accelerator.error()));
  }
  (*node)->accelerator = *accelerator;
  hub.changed(request.app.state());
  request.responder.resolve(nullptr);
}

void set_icon(Request& request, [[maybe_unused]] MenuHub& hub) {
  auto node = take_item(request, {MenuKind::icon}, "icon");
  if (!node) return request.responder.reject(node.error());
  auto value = take_value(request, "value");
  if (!value) return request.responder.reject(value.error());
  if (value->is_null()) {
    (*node)->icon.reset();
  } else {
    auto image = image_argument(request, "value", *value);
    if (!image) return request.responder.reject(image.error());
    (*node)->icon = std::move(*image);
  }
  hub.changed(request.app.state());
  request.responder.resolve(nullptr);
}

// macOS's application-wide Window and Help menus: no menu of this desktop corresponds to them.
void unsupported(Request& request, [[maybe_unused]] MenuHub& hub) {
  request.responder.reject(not_supported_text(request.name));
}

struct MenuCommand {
  std::string_view name;
  void (*run)(Request& request, MenuHub& hub);
};

constexpr MenuCommand kCommands[] = {
    {"new", create},
    {"append", append},
    {"prepend", prepend},
    {"insert", insert},
    {"remove", remove},
    {"remove_at", remove_at},
    {"items", items},
    {"get", get},
    {"popup", popup},
    {"create_default", create_default},
    {"set_as_app_menu", set_as_app_menu},
    {"set_as_window_menu", set_as_window_menu},
    {"text", text},
    {"set_text", set_text},
    {"is_enabled", is_enabled},
    {"set_enabled", set_enabled},
    {"set_accelerator", set_accelerator},
    {"is_checked", is_checked},
    {"set_checked", set_checked},
    {"set_icon", set_icon},
    {"set_as_windows_menu_for_nsapp", unsupported},
    {"set_as_help_menu_for_nsapp", unsupported},
};

class MenuPlugin final : public Plugin {
 public:
  explicit MenuPlugin(std::shared_ptr<MenuHub> hub) : hub_(std::move(hub)) {}
  std::string_view name() const override { return "menu"; }
  std::string page_script() const override { return page_part(embedded::menu_js); }
  bool handle(Request& request, std::string_view command) override {
    const auto* entry = find_command(kCommands, command);
    if (entry) entry->run(request, *hub_);
    return entry != nullptr;
  }

 private:
  std::shared_ptr<MenuHub> hub_;
};

}  // namespace

std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<MenuHub> hub) {
  return std::make_unique<MenuPlugin>(std::move(hub));
}

}  // namespace webshell
