/*
 * Checks how the game root is found and remembered, and how the served game folder is shared.
 * core::game_root asks the resolver only while its cache is empty, appends "oyun" and stores the
 * result. The served folder lives behind free functions instead, so its value outlasts a single
 * test.
 */
#include "core/install/game_root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/install/served_game_dir.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(GameRoot, ResolvesOnceAndKeepsThePathAfterTheFolderIsDeleted) {
  qm_test::TempDir data;
  int resolved = 0;
  const core::DataDirResolver resolver = [&]() -> base::Result<fs::path> {
    ++resolved;
    return data.path();
  };
  core::GameRootCache cache;

  auto first = core::game_root(cache, resolver);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, data.path() / "oyun");
  // With the folder gone, the second call can still return the same path only because it comes
  // from the cache.
  fs::remove_all(data.path());

  auto second = core::game_root(cache, resolver);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(resolved, 1);
}

TEST(GameRoot, ResolverFailureIsReportedAndNothingIsCached) {
  core::GameRootCache cache;
  auto failed =
      core::game_root(cache, [] { return base::Result<fs::path>(base::err("HOME yok")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "veri klasoru bulunamadi: HOME yok");
  // The cache must stay empty after a failure, or a later call could not ask the resolver again.
  EXPECT_FALSE(cache.get());
}

TEST(GameRoot, AValueAlreadyCachedWins) {
  core::GameRootCache cache;
  cache.set_if_empty("/ilk/oyun");
  cache.set_if_empty("/ikinci/oyun");
  auto root = core::game_root(cache, [] { return base::Result<fs::path>(fs::path("/baska")); });
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, "/ilk/oyun");
}

TEST(ServedGameDir, StartsEmptyAndReadersGetCopies) {
  EXPECT_FALSE(core::get_served_game_dir());
  core::set_served_game_dir(fs::path("/veri/oyun/1.0.3"));
  auto copy = core::get_served_game_dir();
  ASSERT_TRUE(copy);
  core::set_served_game_dir(fs::path("/veri/oyun/1.0.4"));
  EXPECT_EQ(*copy, "/veri/oyun/1.0.3");
  EXPECT_EQ(core::get_served_game_dir(), fs::path("/veri/oyun/1.0.4"));
  // Puts the shared value back to empty, the state the first line of this test expects.
  core::set_served_game_dir(std::nullopt);
  EXPECT_FALSE(core::get_served_game_dir());
}

}  // namespace
