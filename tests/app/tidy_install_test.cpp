// The launcher tidy-up against fixture folders: the per-user installer's entry, an older entry
// of the program, and entries the user made.
#include "app/startup/tidy_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "app/startup/desktop_entry.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Makes missing parent folders first, so a test can name a file in a folder that does not exist
// yet. The stream is a temporary, closed at the end of its statement, so the text is on disk
// before the code under test reads it.
void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Maps each file name to its content, so one comparison catches a changed, lost or extra file. A
// link shows as "<link>" and its target is not read. A folder that cannot be opened gives an empty
// map, because the error code overload does not throw.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    contents[name] = fs::is_symlink(entry.symlink_status()) ? "<link>" : read_file(entry.path());
  }
  return contents;
}

TEST(DesktopEntryText, ChangesOnlyTheNamedLinesOfTheMainGroup) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // equal to before: nothing changed
  };
  const Case cases[] = {
      {"the name and its translations; comments, other keys and groups stay",
       "# kept\n[Desktop Entry]\nName=Old\nName[tr]=Eski\nNameX=Old\nGenericName=Old\n"
       "Exec=/a %u\n\n[Desktop Action yeni]\nName=Old\n",
       "# kept\n[Desktop Entry]\nName=New One\nName[tr]=New One\nNameX=Old\nGenericName=Old\n"
       "Exec=/a %u\n\n[Desktop Action yeni]\nName=Old\n"},
      {"blanks around '=' and line ends of CR LF",
       "[Desktop Entry]\r\nName = Old\r\nType=Application\r\n",
       "[Desktop Entry]\r\nName=New One\r\nType=Application\r\n"},
      {"already right", "[Desktop Entry]\nName=New One\n", "[Desktop Entry]\nName=New One\n"},
      {"a missing name is added at the group's end",
       "[Desktop Entry]\nType=Application\n[Other]\nName=x\n",
       "[Desktop Entry]\nType=Application\nName=New One\n[Other]\nName=x\n"},
      {"no main group: nothing to change", "[Other]\nName=Old\n", "[Other]\nName=Old\n"},
  };
  for (const auto& c : cases) {
    app::DesktopEntryText entry(c.before);
    // The return value must tell whether the text changed, so the expectation is worked out from
    // the case itself. With "Name=New One" already there, before equals after and false is
    // expected.
    EXPECT_EQ(entry.set_with_translations("Name", "New One"), c.before != c.after) << c.what;
    EXPECT_EQ(entry.text(), c.after) << c.what;
  }
  const app::DesktopEntryText entry("[Other]\nName=o\n[Desktop Entry]\nName=A\\sB\\\\C\nName=x\n");
  EXPECT_EQ(entry.get("Name"), "A B\\C");  // escapes resolved, the first line counts
  EXPECT_EQ(entry.get("Exec"), std::nullopt);
}

// Covers a quoted path, a bare path with arguments and a bare name. Inside quotes, \" and \$ lose
// their backslash. A quote that is never closed and an empty line both give no program, not a
// partial one.
TEST(DesktopEntryText, ExecProgramIsTheFirstArgumentUnquoted) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"("/opt/q/quillmarrow" %u)", "/opt/q/quillmarrow"},
      {"/usr/bin/quillmarrow --flag", "/usr/bin/quillmarrow"},
      {"quillmarrow", "quillmarrow"},
      {R"("/opt/my \"q\" \$x/run" %u)", R"(/opt/my "q" $x/run)"},
      {R"("/opt/open)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [exec, program] : cases) EXPECT_EQ(app::exec_program(exec), program) << exec;
}

// A temporary home with a program file, an applications folder and a desktop folder, and the
// settings that point at them. Each test gets a fresh one, so it may change files and settings
// freely.
class Tidy : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(program(), "#!/bin/sh\n");
    settings.applications = home.path() / "applications";
    settings.desktop = home.path() / "Masaustu";
    settings.program = program();
    // Both folders exist from the start, so a test that fills only one of them still runs with the
    // other present and empty.
    fs::create_directories(*settings.applications);
    fs::create_directories(*settings.desktop);
  }

  fs::path program() const { return home.path() / "kurulum" / "quillmarrow"; }

  // An entry shaped as the per-user installer writes it, with `name` shown.
  std::string installer_entry(const std::string& name) const {
    return "[Desktop Entry]\nType=Application\nVersion=1.4\nName=" + name +
           "\nGenericName=Space game\nGenericName[tr]=Uzay oyunu\nExec=\"" + program().string() +
           "\" %u\nIcon=com.quillmarrow.game\nStartupNotify=true\n"
           "X-Quillmarrow-Id=com.quillmarrow.game\n";
  }
  // An older entry of the program: no key, the old name, Exec starting the program.
  std::string older_entry(const std::string& extra = "") const {
    return "[Desktop Entry]\nType=Application\nName=Quillmarrow\nName[tr]=Quillmarrow\nExec=\"" +
           program().string() + "\" %u\n" + extra;
  }

  qm_test::TempDir home;
  app::TidySettings settings;
};

// The file names come from the program's own constants, so the fixtures lie under the names the
// tidy-up looks for.
const std::string kInstaller(app::installer_entry_name);
const std::string kOlder(app::older_entry_name);

// Each case fills the applications folder, runs the tidy-up once and compares the whole folder.
// Entries that are not the program's own must come out with exactly the text they went in with.
TEST_F(Tidy, RenamesTheProgramsEntriesInsideAndLeavesTheUsersAlone) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
  };
  const std::string full = "Quillmarrow - Darid EDU";
  // Has the old shown name and is stored under the older entry's file name, but Exec starts
  // something else. Name and file name alone must not be enough to claim an entry.
  const std::string user_other_program =
      "[Desktop Entry]\nType=Application\nName=Quillmarrow\nExec=/usr/bin/baska-oyun\n";
  // The reverse case: Exec starts this program, but the shown name is the user's choice and must
  // survive.
  const std::string user_own_name =
      "[Desktop Entry]\nType=Application\nName=Benim Oyunum\nExec=\"" + program().string() +
      "\" %u\n";
  const std::string foreign_id = installer_entry("Quillmarrow");
  const std::string other_id = "[Desktop Entry]\nName=Quillmarrow\nX-Quillmarrow-Id=com.example\n";
  // An older entry renamed: the new name everywhere, and the key that marks it as ours.
  auto renamed = [&](std::string text) {
    // The expected text is built with DesktopEntryText, whose editing has its own test above.
    // Appending the key at the very end is right only because older_entry has no second group and
    // ends with a line end. In the case with both entries NoDisplay=true follows the key, so the
    // order of the added lines is checked too.
    app::DesktopEntryText entry(std::move(text));
    entry.set_with_translations("Name", full);
    return entry.text() + "X-Quillmarrow-Id=com.quillmarrow.game\n";
  };
  const std::vector<Case> cases = {
      {"the installer's entry with the old name: renamed in place, its file kept",
       {{kInstaller, installer_entry("Quillmarrow")}},
       {{kInstaller, installer_entry(full)}}},
      {"an older entry of the program: renamed in place, translations too",
       {{kOlder, older_entry()}},
       {{kOlder, renamed(older_entry())}}},
      {"both: the older one is renamed and hidden, not deleted",
       {{kInstaller, installer_entry(full)}, {kOlder, older_entry()}},
       {{kInstaller, installer_entry(full)},
        {kOlder, renamed(older_entry()) + "NoDisplay=true\n"}}},
      {"an entry the user made for another program is not ours",
       {{kOlder, user_other_program}},
       {{kOlder, user_other_program}}},
      {"an entry the user made for this program with a name of their own",
       {{kOlder, user_own_name}},
       {{kOlder, user_own_name}}},
      {"another identifier, and our key under a file name the program never writes",
       {{kOlder, other_id}, {"benim.desktop", foreign_id}},
       {{kOlder, other_id}, {"benim.desktop", foreign_id}}},
  };
  for (const auto& c : cases) {
    // Clears what the case before left behind. The folder itself goes as well, and write_file
    // makes it again as the parent of the first entry.
    fs::remove_all(*settings.applications);
    for (const auto& [name, text] : c.before) write_file(*settings.applications / name, text);
    app::tidy_install_entries(settings);
    EXPECT_EQ(folder_contents(*settings.applications), c.after) << c.what;
  }
}

// Runs the tidy-up twice on the desktop folder: first with the older entry alone, which is renamed
// in place, then with the installer's entry beside it. Here the older twin is deleted, while in
// the applications folder it is only hidden.
TEST_F(Tidy, OnTheDesktopTheOlderTwinGoesAndEntriesStayStartable) {
  const fs::path older = *settings.desktop / kOlder;
  write_file(older, older_entry());
  ::chmod(older.c_str(), 0755);  // a desktop icon must stay executable to be started
  app::tidy_install_entries(settings);
  // The line ends on both sides make this match a whole line, so neither Name[tr]= nor a key that
  // merely ends in Name= can satisfy it.
  EXPECT_EQ(read_file(older).find("\nName=Quillmarrow - Darid EDU\n") != std::string::npos, true);
  // A file written anew would get default permissions, so the mode set above has to be carried
  // over.
  EXPECT_EQ(fs::status(older).permissions() & fs::perms::all, static_cast<fs::perms>(0755));

  // By now the older entry shows the new name, so the second run must still know it as the
  // program's own without the old name.
  write_file(*settings.desktop / kInstaller, installer_entry("Quillmarrow - Darid EDU"));
  app::tidy_install_entries(settings);
  EXPECT_EQ(folder_contents(*settings.desktop),
            (std::map<std::string, std::string>{
                {kInstaller, installer_entry("Quillmarrow - Darid EDU")}}));
}

TEST_F(Tidy, NothingRightIsWrittenAndLinksAreNotFollowed) {
  const fs::path entry = *settings.applications / kInstaller;
  write_file(entry, installer_entry("Quillmarrow - Darid EDU"));
  // A file replaced by a new one normally has another inode number even when the text is the same,
  // which comparing contents would not show.
  const auto inode = [](const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  };
  const auto before = inode(entry);
  app::tidy_install_entries(settings);
  EXPECT_EQ(inode(entry), before);  // not replaced

  // A link in the folder is left as it is, and so is the file it points at.
  const fs::path target = home.path() / "elsewhere.desktop";
  // The target carries the old name on purpose: following the link would rename it, and the check
  // below would notice.
  write_file(target, installer_entry("Quillmarrow"));
  // The regular file has to go first, since a link cannot be created under a name that is taken.
  fs::remove(entry);
  fs::create_symlink(target, entry);
  app::tidy_install_entries(settings);
  // Two ways to go wrong are told apart: replacing the link with a regular file fails here,
  // writing through it fails on the next line.
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_EQ(read_file(target), installer_entry("Quillmarrow"));

  // Missing folders: nothing happens, nothing is made.
  settings.applications = home.path() / "missing";
  app::tidy_install_entries(settings);
  EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

// The entry has no X-Quillmarrow-Id, so it is judged by its file name, shown name and Exec. Exec
// holds the bare name "quillmarrow", which has to be looked up in PATH before it can be compared
// with the program's path.
TEST(TidyOwnEntry, AnOlderEntryIsOursByItsExecFoundInPath) {
  qm_test::TempDir bin;
  write_file(bin.path() / "quillmarrow", "x");
  const std::string path = std::string(getenv("PATH") ? getenv("PATH") : "");
  // The test's folder goes in front, so its quillmarrow is found before one installed on the
  // machine.
  setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  const std::string entry = "[Desktop Entry]\nName=Quillmarrow\nExec=quillmarrow %u\n";
  ::chmod((bin.path() / "quillmarrow").c_str(), 0755);
  EXPECT_TRUE(app::is_own_entry(entry, "Quillmarrow.desktop", bin.path() / "quillmarrow"));
  EXPECT_FALSE(app::is_own_entry(entry, "Quillmarrow.desktop", "/usr/bin/another"));
  // Differs from the accepted call only in the small q: the file name is compared with regard to
  // case.
  EXPECT_FALSE(app::is_own_entry(entry, "quillmarrow.desktop", bin.path() / "quillmarrow"));
  // The environment belongs to the whole process, so later tests would otherwise search a folder
  // made for this one.
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
