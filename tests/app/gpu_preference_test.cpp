#include "app/desktop/gpu_preference.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "app/desktop/gpu_settings.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GpuPreference : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    fs::create_directories(root());
  }

  fs::path root() const { return home.path() / "lib"; }
  app::GpuSearch search() const { return {{root()}, {"WebKitWebProcess"}}; }

  // A runtime folder under the search root holding the executable; answers its path.
  std::string add_runtime(const std::string& folder) {
    fs::create_directories(root() / folder);
    const auto exe = root() / folder / "WebKitWebProcess";
    std::ofstream(exe) << "x";
    return exe.string();
  }

  app::RegistryKey key() {
    auto key = app::RegistryKey::create(app::gpu_preferences_key);
    EXPECT_TRUE(key);
    return std::move(key).value();
  }

  std::string settings_text() { return read_file(*app::gpu_settings_path()); }

  qm_test::TempDir home;
};

TEST_F(GpuPreference, FirstRunWritesTheValueAndRecordsItWithNoChoice) {
  const auto exe = add_runtime("webkit2gtk-4.1");
  fs::create_directories(root() / "empty-folder");
  app::apply_gpu_preference(search());
  EXPECT_EQ(key().get_text(exe), "GpuPreference=2;");
  EXPECT_EQ(settings_text(), R"({"acik":null,"yazilan":[")" + exe + R"("]})");
  EXPECT_TRUE(app::gpu_tercihi());
}

TEST_F(GpuPreference, ForeignTextValueIsNeverTouchedButANonTextValueIsTaken) {
  const auto foreign = add_runtime("a");
  const auto dword = add_runtime("b");
  {
    auto k = key();
    ASSERT_TRUE(k.set_text(foreign, "GpuPreference=1;"));
    std::ofstream(k.file(), std::ios::trunc)
        << R"({")" << foreign << R"(":"GpuPreference=1;",")" << dword << R"(":2})";
  }
  app::apply_gpu_preference(search());
  EXPECT_EQ(key().get_text(foreign), "GpuPreference=1;");
  EXPECT_EQ(key().get_text(dword), "GpuPreference=2;");
  EXPECT_EQ(app::load_gpu_settings().yazilan, std::vector<std::string>{dword});

  app::gpu_tercihi_ayarla(false, search());
  EXPECT_EQ(key().get_text(foreign), "GpuPreference=1;");
  EXPECT_EQ(key().get_text(dword), std::nullopt);
  EXPECT_EQ(settings_text(), R"({"acik":false,"yazilan":[]})");
  EXPECT_FALSE(app::gpu_tercihi());

  app::gpu_tercihi_ayarla(true, search());
  EXPECT_EQ(key().get_text(dword), "GpuPreference=2;");
  EXPECT_EQ(key().get_text(foreign), "GpuPreference=1;");
  EXPECT_EQ(settings_text(), R"({"acik":true,"yazilan":[")" + dword + R"("]})");
}

TEST_F(GpuPreference, OwnedValueIsRewrittenWhileOn) {
  const auto exe = add_runtime("a");
  app::apply_gpu_preference(search());
  ASSERT_TRUE(key().set_text(exe, "changed"));
  app::apply_gpu_preference(search());
  EXPECT_EQ(key().get_text(exe), "GpuPreference=2;");
  EXPECT_EQ(app::load_gpu_settings().yazilan.size(), 1u);
}

TEST_F(GpuPreference, ReplacedRuntimeIsAppendedAndTheGoneOneDropped) {
  const auto old_exe = add_runtime("old");
  const auto kept = add_runtime("kept");
  app::apply_gpu_preference(search());
  ASSERT_EQ(app::load_gpu_settings().yazilan.size(), 2u);
  fs::remove_all(root() / "old");
  const auto new_exe = add_runtime("new");
  app::apply_gpu_preference(search());
  EXPECT_EQ(app::load_gpu_settings().yazilan, (std::vector<std::string>{kept, new_exe}));
  EXPECT_EQ(key().get_text(old_exe), std::nullopt);
  EXPECT_EQ(key().get_text(new_exe), "GpuPreference=2;");
}

TEST_F(GpuPreference, TheSameFolderReachedTwiceCountsOnce) {
  const auto exe = add_runtime("a");
  const app::GpuSearch twice{{root(), root()}, {"WebKitWebProcess"}};
  EXPECT_EQ(app::find_gpu_executables(twice), std::vector<std::string>{exe});
  app::apply_gpu_preference(twice);
  EXPECT_EQ(app::load_gpu_settings().yazilan, std::vector<std::string>{exe});
}

TEST_F(GpuPreference, RecordedPathThatIsGoneIsDeletedOnAndOff) {
  const std::string gone = (root() / "gone" / "WebKitWebProcess").string();
  for (const bool acik : {true, false}) {
    ASSERT_TRUE(key().set_text(gone, "GpuPreference=2;"));
    app::save_gpu_settings(app::Ayar{acik, {gone}});
    app::apply_gpu_preference(search());
    EXPECT_EQ(key().get_text(gone), std::nullopt) << acik;
    EXPECT_TRUE(app::load_gpu_settings().yazilan.empty()) << acik;
    EXPECT_EQ(app::load_gpu_settings().acik, acik);
  }
}

TEST_F(GpuPreference, KeyThatCannotBeOpenedChangesNothing) {
  const auto exe = add_runtime("a");
  const auto file = key().file();
  std::ofstream(file, std::ios::trunc) << "[]";  // not a key: cannot be opened
  app::apply_gpu_preference(search());
  EXPECT_FALSE(fs::exists(*app::gpu_settings_path()));
}

// Only the start-up run exports the choice to the web processes; the command's run changes the
// store alone, because setenv is unsafe once other threads run.
TEST_F(GpuPreference, StartUpSetsDriPrimeWhileOnAndKeepsTheUsersValue) {
  struct Case {
    const char* name;
    std::optional<bool> acik;
    const char* before;  // DRI_PRIME before start-up, nullptr: unset
    const char* after;
  };
  const Case cases[] = {
      {"never chosen", std::nullopt, nullptr, "1"},
      {"on", true, nullptr, "1"},
      {"off", false, nullptr, nullptr},
      {"the user's value while on", true, "0", "0"},
      {"the user's value while off", false, "1", "1"},
  };
  for (const Case& c : cases) {
    if (c.before) {
      setenv("DRI_PRIME", c.before, 1);
    } else {
      unsetenv("DRI_PRIME");
    }
    app::save_gpu_settings(app::Ayar{c.acik, {}});
    app::apply_gpu_preference();
    const char* now = getenv("DRI_PRIME");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt,
              c.after ? std::optional<std::string>(c.after) : std::nullopt)
        << c.name;
  }
  unsetenv("DRI_PRIME");
  app::gpu_tercihi_ayarla(true, search());
  EXPECT_EQ(getenv("DRI_PRIME"), nullptr);
}

TEST_F(GpuPreference, CommandStoresTheChoiceEvenWhenTheKeyCannotBeOpened) {
  const auto file = key().file();
  std::ofstream(file, std::ios::trunc) << "[]";
  app::gpu_tercihi_ayarla(false, search());
  EXPECT_EQ(settings_text(), R"({"acik":false,"yazilan":[]})");
  EXPECT_FALSE(app::gpu_tercihi());
}

}  // namespace
