// The shortcut and uninstall tidy-up against fixture folders and a fixture registry store.
#include "app/startup/tidy_install.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/startup/registry_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kOld(app::old_shortcut_name);
const std::string kNew(app::new_shortcut_name);

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file of a folder by name, with its content; directories as "<dir>".
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    contents[name] = entry.is_directory() ? "<dir>" : read_file(entry.path());
  }
  return contents;
}

TEST(TidyShortcut, RenamesOrRemovesTheOldShortcutOnly) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases = {
      {"only the old one: renamed, content unchanged",
       {{kOld, "[Desktop Entry]\nName=Quillmarrow\n"}},
       {{kNew, "[Desktop Entry]\nName=Quillmarrow\n"}}},
      {"both: the old one goes, the new one is untouched",
       {{kOld, "old"}, {kNew, "new"}},
       {{kNew, "new"}}},
      {"only the new one: nothing changes", {{kNew, "new"}}, {{kNew, "new"}}},
      {"neither: other files are left alone",
       {{"quillmarrow.desktop", "a"}, {kOld + ".bak", "b"}, {"Other.desktop", "c"}},
       {{"quillmarrow.desktop", "a"}, {kOld + ".bak", "b"}, {"Other.desktop", "c"}}},
      {"empty folder", {}, {}},
  };
  for (const auto& c : cases) {
    qm_test::TempDir dir;
    for (const auto& [name, text] : c.before) write_file(dir.path() / name, text);
    app::tidy_shortcut(dir.path());
    EXPECT_EQ(folder_contents(dir.path()), c.after) << c.what;
  }
}

TEST(TidyShortcut, FailuresAreDroppedAndNothingIsLost) {
  // A missing folder: nothing happens, nothing throws.
  qm_test::TempDir dir;
  app::tidy_shortcut(dir.path() / "missing");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  // An old "shortcut" that cannot be removed (a folder with content) stays, and so does the
  // new one.
  write_file(dir.path() / kOld / "inside", "x");
  write_file(dir.path() / kNew, "new");
  app::tidy_shortcut(dir.path());
  EXPECT_EQ(folder_contents(dir.path()),
            (std::map<std::string, std::string>{{kOld, "<dir>"}, {kNew, "new"}}));

  // A dangling link counts as no shortcut: it is neither renamed nor removed.
  qm_test::TempDir other;
  fs::create_symlink(other.path() / "gone.desktop", other.path() / kOld);
  app::tidy_shortcut(other.path());
  EXPECT_TRUE(fs::is_symlink(other.path() / kOld));
  EXPECT_FALSE(fs::exists(fs::symlink_status(other.path() / kNew)));
}

// The registry store lives under XDG_CONFIG_HOME; each case gets its own.
class TidyUninstall : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }

  std::optional<fs::path> key_file() const {
    auto key = app::RegistryKey::open_existing(app::uninstall_key);
    if (!key) return std::nullopt;
    return key->file();
  }
  fs::path make_key(std::string_view json_text) const {
    auto key = app::RegistryKey::create(app::uninstall_key);
    EXPECT_TRUE(key.ok());
    write_file(key->file(), json_text);
    return key->file();
  }

  qm_test::TempDir config;
};

TEST_F(TidyUninstall, MissingKeyIsNotCreated) {
  app::tidy_uninstall_entry();
  EXPECT_EQ(key_file(), std::nullopt);
}

TEST_F(TidyUninstall, DisplayNameIsSetUnlessAlreadyRight) {
  struct Case {
    const char* what;
    const char* before;
    // Whether the file's bytes stay exactly as they were (nothing written).
    bool untouched;
  };
  const Case cases[] = {
      {"already right", R"({ "DisplayName": "Quillmarrow - Darid EDU", "Publisher": "x" })", true},
      {"another text", R"({ "DisplayName": "Quillmarrow", "Publisher": "x" })", false},
      {"missing", R"({ "Publisher": "x" })", false},
      {"not a text", R"({ "DisplayName": 7, "Publisher": "x" })", false},
      {"differs only in case", R"({ "DisplayName": "quillmarrow - darid edu", "Publisher": "x" })",
       false},
  };
  for (const auto& c : cases) {
    const auto file = make_key(c.before);
    app::tidy_uninstall_entry();
    if (c.untouched) {
      EXPECT_EQ(read_file(file), c.before) << c.what;
      continue;
    }
    auto key = app::RegistryKey::open_existing(app::uninstall_key);
    ASSERT_TRUE(key) << c.what;
    EXPECT_EQ(key->get_text("DisplayName"), "Quillmarrow - Darid EDU") << c.what;
    EXPECT_EQ(key->get_text("Publisher"), "x") << c.what;  // other values are kept
  }
}

// One whole pass as the thread runs it, with every folder taken from the environment.
TEST(TidyInstallEntries, TidiesBothFoldersAndTheUninstallEntry) {
  qm_test::TempDir home;
  const fs::path data = home.path() / "data";
  const fs::path config = home.path() / "config";
  const fs::path desktop = home.path() / "Masaustu";
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  write_file(config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + desktop.string() + "\"\n");
  g_reload_user_special_dirs_cache();

  EXPECT_EQ(app::shortcut_folders(), (std::vector<fs::path>{data / "applications", desktop}));

  // A failure in the first folder (an old entry that cannot be removed) does not stop the
  // desktop folder or the uninstall entry.
  write_file(data / "applications" / kOld / "inside", "x");
  write_file(data / "applications" / kNew, "apps new");
  write_file(desktop / kOld, "desktop old");
  auto key = app::RegistryKey::create(app::uninstall_key);
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key->set_text("DisplayName", "Quillmarrow").ok());

  app::tidy_install_thread(app::TidyInstallJob{});

  EXPECT_EQ(folder_contents(data / "applications"),
            (std::map<std::string, std::string>{{kOld, "<dir>"}, {kNew, "apps new"}}));
  EXPECT_EQ(folder_contents(desktop), (std::map<std::string, std::string>{{kNew, "desktop old"}}));
  EXPECT_EQ(key->get_text("DisplayName"), "Quillmarrow - Darid EDU");

  // A relative XDG_DATA_HOME is not a data folder: the home folder's default is used.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(app::shortcut_folders().front(), home.path() / ".local" / "share" / "applications");
}

}  // namespace
