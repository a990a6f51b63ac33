/*
 * Exercises a store of named keys, each kept as a JSON file in a folder below XDG_CONFIG_HOME. The
 * fixture points that variable at a temporary folder before a test opens its keys, so a key exists
 * only once the test has created it. Some tests write to a key's file directly to give it contents
 * that text values alone would not produce.
 */
#include "app/startup/registry_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }
  qm_test::TempDir config;
};

TEST_F(RegistryStore, OpenExistingFindsOnlyCreatedKeys) {
  EXPECT_FALSE(app::RegistryKey::open_existing("Software\\Quillmarrow"));
  ASSERT_TRUE(app::RegistryKey::create("Software\\Quillmarrow"));
  EXPECT_TRUE(app::RegistryKey::open_existing("Software\\Quillmarrow"));
  EXPECT_FALSE(app::RegistryKey::open_existing("Software\\Other"));
}

TEST_F(RegistryStore, ValuesSurviveReopeningAndDeleteOfMissingFails) {
  auto key = app::RegistryKey::create("k");
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_text("/usr/lib/a", "GpuPreference=2;"));
  ASSERT_TRUE(key->set_text("DisplayName", "Quillmarrow"));
  auto again = app::RegistryKey::create("k");  // an existing key is kept, not emptied
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_text("/usr/lib/a"), "GpuPreference=2;");
  EXPECT_TRUE(again->remove("/usr/lib/a"));
  EXPECT_EQ(again->get_text("/usr/lib/a"), std::nullopt);
  // Removing the same value twice tells a missing value from a removed one: the first call
  // succeeds, the second fails.
  EXPECT_FALSE(again->remove("/usr/lib/a"));
  EXPECT_EQ(again->get_text("DisplayName"), "Quillmarrow");
}

TEST_F(RegistryStore, KeyNamesCannotLeaveTheStoreFolder) {
  for (const char* name : {"../../escape", "/tmp/x", "..", "a/b"}) {
    auto key = app::RegistryKey::create(name);
    ASSERT_TRUE(key) << name;
    // Comparing the parent folder also catches "a/b", which would stay inside the store but in a
    // subfolder.
    EXPECT_EQ(key->file().parent_path(), *app::registry_dir()) << name;
  }
  EXPECT_EQ(*app::registry_dir(), config.path() / "com.quillmarrow.game" / "registry");
}

TEST_F(RegistryStore, ANonTextValueDoesNotReadAsText) {
  auto key = app::RegistryKey::create("k");
  ASSERT_TRUE(key);
  std::ofstream(key->file(), std::ios::binary | std::ios::trunc) << R"({"n":1,"t":"x"})";
  EXPECT_EQ(key->get_text("n"), std::nullopt);
  EXPECT_EQ(key->get_text("t"), "x");
}

TEST_F(RegistryStore, ACorruptKeyFileIsRefusedNotOverwritten) {
  auto key = app::RegistryKey::create("k");
  ASSERT_TRUE(key);
  std::ofstream(key->file(), std::ios::binary | std::ios::trunc) << "not json";
  EXPECT_FALSE(app::RegistryKey::create("k"));
  // This key was opened while its file was still good, so set_text has to look at the file as it
  // is now.
  EXPECT_FALSE(key->set_text("a", "b"));
}

}  // namespace
