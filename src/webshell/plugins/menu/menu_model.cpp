#include "webshell/plugins/menu/menu_model.h"

#include "webshell/plugins/menu/menu_gtk.h"

namespace webshell {

namespace {

struct KindName {
  MenuKind kind;
  std::string_view name;
};
constexpr KindName kKindNames[] = {
    {MenuKind::menu, "Menu"},     {MenuKind::submenu, "Submenu"},
    {MenuKind::item, "MenuItem"}, {MenuKind::predefined, "Predefined"},
    {MenuKind::check, "Check"},   {MenuKind::icon, "Icon"},
};

struct Action {
  std::string_view word;
  std::string_view text;
};
constexpr Action kActions[] = {
    {"separator", ""},
    {"copy", "Copy"},
    {"cut", "Cut"},
    {"paste", "Paste"},
    {"select_all", "Select All"},
    {"undo", "Undo"},
    {"redo", "Redo"},
    {"minimize", "Minimize"},
    {"maximize", "Maximize"},
    {"fullscreen", "Toggle Full Screen"},
    {"hide", "Hide"},
    {"close_window", "Close Window"},
    {"quit", "Quit"},
    {"about", "About"},
};

}  // namespace

std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "MenuItem";
}

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
  for (const auto& entry : kKindNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

bool is_predefined_action(std::string_view word) {
  for (const auto& action : kActions) {
    if (action.word == word) return true;
  }
  return false;
}

std::string predefined_text(std::string_view word) {
  for (const auto& action : kActions) {
    if (action.word == word) return std::string(action.text);
  }
  return {};
}

bool MenuNode::contains(const MenuNode* other, int depth) const {
  if (this == other) return true;
  if (depth >= kMaxMenuDepth) return false;
  for (const auto& item : items) {
    if (item->contains(other, depth + 1)) return true;
  }
  return false;
}

std::uint64_t MenuHub::watch(std::function<void()> rebuild) {
  const auto id = next_++;
  watchers_.emplace(id, std::move(rebuild));
  return id;
}

void MenuHub::unwatch(std::uint64_t id) { watchers_.erase(id); }

void MenuHub::changed(const std::shared_ptr<AppState>& state) {
  rebuild_window_menus(state, *this);
  // A watcher may unwatch while it runs.
  std::vector<std::function<void()>> rebuilds;
  for (const auto& [id, rebuild] : watchers_) rebuilds.push_back(rebuild);
  for (const auto& rebuild : rebuilds) rebuild();
}

}  // namespace webshell
