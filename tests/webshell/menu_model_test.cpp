// The loop check of the menus a page builds: whether a node lies anywhere below another.
#include "webshell/plugins/menu/menu_model.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "patience.h"
#include "temp_dir.h"

namespace webshell {
namespace {

std::shared_ptr<MenuNode> submenu(std::vector<std::shared_ptr<MenuNode>> items = {}) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuKind::submenu;
  node->items = std::move(items);
  return node;
}

TEST(MenuModel, ContainsSeesEveryLevel) {
  // A chain far deeper than menus are shown: its bottom is still found below its top.
  std::vector<std::shared_ptr<MenuNode>> chain{submenu()};
  for (int i = 1; i < 3 * kMaxMenuDepth; ++i) chain.push_back(submenu({chain.back()}));
  const auto& top = chain.back();
  const auto& bottom = chain.front();
  EXPECT_TRUE(top->contains(bottom.get()));
  EXPECT_TRUE(top->contains(top.get()));
  EXPECT_FALSE(bottom->contains(top.get()));
  const auto stranger = submenu();
  EXPECT_FALSE(top->contains(stranger.get()));
}

TEST(MenuModel, SharedSubmenusAreLookedAtOnce) {
  // A diamond: each level holds the next one eight times. Walked path by path, finding that a
  // new menu is not below it would take 8^levels steps, on the main thread.
  constexpr int kLevels = 3 * kMaxMenuDepth;
  auto level = submenu();
  for (int i = 0; i < kLevels; ++i) level = submenu(std::vector(8, level));
  const auto stranger = submenu();

  // On a thread of its own, so that a walk that never ends fails the test instead of hanging it.
  std::promise<bool> found;
  auto answer = found.get_future();
  std::thread([&found, level, stranger] {
    found.set_value(level->contains(stranger.get()));
  }).detach();
  if (answer.wait_for(qm_test::patience()) != std::future_status::ready) {
    ADD_FAILURE() << "the loop check did not answer " << qm_test::within_patience();
    qm_test::exit_now(1);
  }
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace webshell
