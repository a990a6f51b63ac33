/*
 * Maps menu kinds and predefined actions to their words and texts through two tables, searches a
 * menu tree for a node, and passes on the news of a change. MenuHub::changed has the window menu
 * bars rebuilt first and then calls the watchers.
 */
#include "webshell/plugins/menu/menu_model.h"

#include <unordered_set>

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
// Apart from "separator", which build_item handles, each word needs a branch in run_action, or its
// item does nothing when clicked.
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

// Empty for "separator" as well as for an unknown word; is_predefined_action tells them apart.
std::string predefined_text(std::string_view word) {
  for (const auto& action : kActions) {
    if (action.word == word) return std::string(action.text);
  }
  return {};
}

// Uses its own stack instead of recursion, so a deep tree cannot exhaust the call stack. Nodes are
// marked when pushed, so even a cycle would end.
bool MenuNode::contains(const MenuNode* other) const {
  std::unordered_set<const MenuNode*> seen{this};
  std::vector<const MenuNode*> to_look_at{this};
  while (!to_look_at.empty()) {
    const MenuNode* node = to_look_at.back();
    to_look_at.pop_back();
    if (node == other) return true;
    for (const auto& item : node->items) {
      if (seen.insert(item.get()).second) to_look_at.push_back(item.get());
    }
  }
  return false;
}

// Ids count up from 1 and are not reused, so a late unwatch cannot remove a newer watcher.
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
  // Copied in id order; a watcher removed during this round is still called in it.
  for (const auto& [id, rebuild] : watchers_) rebuilds.push_back(rebuild);
  for (const auto& rebuild : rebuilds) rebuild();
}

}  // namespace webshell
