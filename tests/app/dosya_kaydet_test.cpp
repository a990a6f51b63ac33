#include "app/desktop/dosya_kaydet.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/desktop/ekran_goruntusu.h"
#include "app/desktop/saved_file.h"
#include "app/desktop/user_folder.h"
#include "block_on.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using webshell::RawBody;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every name in a folder, hidden ones (a temporary file left behind) included.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(FileName, FilterThenAccept) {
  struct Case {
    std::string given;
    std::string filtered;
    bool accepted;
  };
  const Case cases[] = {
      {"Mein Bild 1.png", "MeinBild1.png", true},
      {"../../x.png", "....x.png", false},  // begins with '.'
      {"a/b\\c.webm", "abc.webm", true},    // never a separator: lands in the folder itself
      {"/etc/cron.d/x.mp4", "etccron.dx.mp4", true},
      {"C:\\Windows\\x.jpg", "CWindowsx.jpg", true},
      {"foto.PNG", "foto.PNG", true},  // endings in any letter case
      {"foto.Jpg", "foto.Jpg", true},
      {"KLIP.WEBM", "KLIP.WEBM", true},
      {"a.Mp4", "a.Mp4", true},
      {"a.PNGX", "a.PNGX", false},
      {"foto.png", "foto.png", true},
      {"a..b.png", "a..b.png", false},
      {"a.b.png", "a.b.png", true},
      {".png", ".png", false},
      {"a.png", "a.png", true},  // the shortest accepted name
      {"a.webp", "a.webp", true},
      {"x_y-z.mp4", "x_y-z.mp4", true},
      {"png", "png", false},
      {"a.png.exe", "a.png.exe", false},
      {"a.png ", "a.png", true},  // the blank is dropped
      {" / \\ : \t", "", false},  // nothing left
      {"a.gif", "a.gif", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::filter_file_name(c.given), c.filtered) << c.given;
    EXPECT_EQ(app::accepted_file_name(app::filter_file_name(c.given)), c.accepted) << c.given;
  }
}

TEST(FileName, HeadersAreTextOnlyWhenVisibleAscii) {
  const RawBody body{{},
                     {{"QM-AD", "a b.png"},
                      {"qm-tur", "video\t"},
                      {"bos", ""},
                      {"utf8", "\xC3\xBCmit.png"},
                      {"ctl", "a\x01.png"},
                      {"del", "a\x7F.png"}}};
  const std::pair<const char*, const char*> cases[] = {
      {"qm-ad", "a b.png"},  // names match whatever their letter case
      {"qm-tur", "video\t"}, {"yok", ""}, {"bos", ""}, {"utf8", ""}, {"ctl", ""}, {"del", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(app::header_text(body, name), text) << name;
}

TEST(ScreenshotName, MillisecondsSince1970) {
  using namespace std::chrono;
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {system_clock::time_point{}, "quillmarrow-0.png"},
      {system_clock::time_point{} - hours(24), "quillmarrow-0.png"},  // before 1970
      {system_clock::time_point{} + microseconds(1999), "quillmarrow-1.png"},
      {system_clock::time_point{} + milliseconds(1765950000123), "quillmarrow-1765950000123.png"},
  };
  for (const auto& [when, name] : cases) EXPECT_EQ(app::screenshot_file_name(when), name);
}

// GLib reads the home and config folders once per process, so every test of this binary
// shares one home; each test points the XDG Pictures and Videos folders at folders of its own.
class UserFolders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static qm_test::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    fs::create_directories(home.path() / ".config");
    home_ = home.path();
  }
  void SetUp() override { configure(true); }
  void TearDown() override { configure(false); }

  void configure(bool with_xdg) {
    const fs::path dirs = home_ / ".config" / "user-dirs.dirs";
    fs::remove(dirs);
    if (with_xdg) {
      std::ofstream(dirs) << "XDG_PICTURES_DIR=\"" << (own_.path() / "Resimler").string()
                          << "\"\nXDG_VIDEOS_DIR=\"" << (own_.path() / "Videolar").string()
                          << "\"\n";
    }
    g_reload_user_special_dirs_cache();
  }

  static app::AsyncAnswer save(std::variant<json, RawBody> payload) {
    return app::dosya_kaydet(webshell::AppHandle(), std::move(payload));
  }
  static base::Result<nlohmann::ordered_json> save_bytes(std::string bytes, std::string tur,
                                                         std::string ad) {
    RawBody body{{bytes.begin(), bytes.end()}, {{"qm-tur", tur}, {"qm-ad", ad}}};
    return qm_test::block_on(save(std::move(body)));
  }

  static inline fs::path home_;
  qm_test::TempDir own_;
};

TEST_F(UserFolders, SavesIntoTheKindsFolderAndReplacesByName) {
  const fs::path pictures = own_.path() / "Resimler" / "Quillmarrow";
  const fs::path videos = own_.path() / "Videolar" / "Quillmarrow";
  struct Case {
    std::string bytes, tur, ad;
    fs::path path;
  };
  const Case cases[] = {
      {"PNG1", "resim", "Mein Bild 1.png", pictures / "MeinBild1.png"},  // folders made
      {"", "video", "klip.webm", videos / "klip.webm"},                  // empty body, empty file
      {"two", "resim", "Mein/Bild1.png", pictures / "MeinBild1.png"},    // same name: replaced
      {std::string("\0\xFF", 2), "resim", "b.jpg", pictures / "b.jpg"},  // bytes unchanged
  };
  for (const auto& c : cases) {
    const auto saved = save_bytes(c.bytes, c.tur, c.ad);
    ASSERT_TRUE(saved) << c.ad << ": " << saved.error();
    EXPECT_EQ(saved.value(), json(c.path.string()));
    EXPECT_EQ(read_file(c.path), c.bytes) << c.ad;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(pictures), fs::directory_iterator()), 2);
}

TEST_F(UserFolders, ErrorsInTheirOrder) {
  const RawBody both_bad{{1}, {{"qm-tur", "Resim"}, {"qm-ad", "x.exe"}}};
  const RawBody bad_kind{{1}, {{"qm-tur", "Resim"}, {"qm-ad", "x.png"}}};
  const RawBody utf8_kind{{1}, {{"qm-tur", "resim\xC3\xBC"}, {"qm-ad", "x.png"}}};
  const RawBody no_kind{{1}, {{"qm-ad", "x.png"}}};
  const RawBody utf8_name{{1}, {{"qm-tur", "resim"}, {"qm-ad", "\xC3\xBCmit.png"}}};
  const std::pair<std::variant<json, RawBody>, const char*> cases[] = {
      {json{{"qm-tur", "resim"}, {"qm-ad", "x.png"}}, "govde ham bayt olmali"},
      {json(nullptr), "govde ham bayt olmali"},
      {both_bad, "gecersiz dosya adi"},
      {utf8_name, "gecersiz dosya adi"},
      {bad_kind, "gecersiz tur"},
      {utf8_kind, "gecersiz tur"},
      {no_kind, "gecersiz tur"},
  };
  for (const auto& [payload, text] : cases) {
    const auto saved = qm_test::block_on(save(payload));
    ASSERT_FALSE(saved) << text;
    EXPECT_EQ(saved.error(), text);
  }
  EXPECT_FALSE(fs::exists(own_.path() / "Resimler"));  // refused requests touch no folder
}

TEST_F(UserFolders, FolderAndWriteFailuresCarryTheSystemText) {
  fs::create_directories(own_.path() / "Videolar");
  std::ofstream(own_.path() / "Videolar" / "Quillmarrow") << "a file in the folder's place";
  const auto no_folder = save_bytes("v", "video", "a.mp4");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().rfind("klasor acilamadi: ", 0), 0u) << no_folder.error();
  EXPECT_NE(no_folder.error().find("(os error "), std::string::npos) << no_folder.error();

  fs::create_directories(own_.path() / "Resimler" / "Quillmarrow" / "a.png");
  const auto not_written = save_bytes("p", "resim", "a.png");
  ASSERT_FALSE(not_written);
  EXPECT_EQ(not_written.error(), "yazilamadi: Is a directory (os error 21)");
  EXPECT_EQ(names_in(own_.path() / "Resimler" / "Quillmarrow"), std::set<std::string>{"a.png"});
}

TEST_F(UserFolders, LinksInTheProgramsFolderAreNeverFollowed) {
  const fs::path outside = own_.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "victim.png") << "keep me";

  // The final name is a link to a file elsewhere: the link is replaced, the file untouched.
  const fs::path folder = own_.path() / "Resimler" / "Quillmarrow";
  fs::create_directories(folder);
  fs::create_symlink(outside / "victim.png", folder / "shot.png");
  const auto saved = save_bytes("new picture", "resim", "shot.png");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(outside / "victim.png"), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder / "shot.png"));
  EXPECT_EQ(read_file(folder / "shot.png"), "new picture");

  // The program's folder itself is a link to a folder elsewhere: nothing is written there.
  fs::create_directories(own_.path() / "Videolar");
  fs::create_symlink(outside, own_.path() / "Videolar" / "Quillmarrow");
  const auto refused = save_bytes("clip", "video", "victim.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("klasor acilamadi: ", 0), 0u) << refused.error();
  EXPECT_EQ(names_in(outside), std::set<std::string>{"victim.png"});
  EXPECT_EQ(read_file(outside / "victim.png"), "keep me");
}

TEST_F(UserFolders, ABodyOverTheCapIsRefusedBeforeAnythingIsTouched) {
  RawBody body{std::vector<std::uint8_t>(app::max_saved_file_bytes + 1),
               {{"qm-tur", "video"}, {"qm-ad", "long.webm"}}};
  const auto saved = qm_test::block_on(save(std::move(body)));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "dosya cok buyuk: " + std::to_string(app::max_saved_file_bytes + 1) +
                               " bayt, en fazla 268435456 bayt");
  EXPECT_FALSE(fs::exists(own_.path() / "Videolar"));
}

// A full disk: a small tmpfs (we run as root) in place of the Pictures folder.
TEST_F(UserFolders, AFullDiskLeavesTheEarlierFileWholeAndNothingElse) {
  const fs::path pictures = own_.path() / "Resimler";
  fs::create_directories(pictures);
  if (::mount("tmpfs", pictures.c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{pictures};

  ASSERT_TRUE(save_bytes("the earlier picture", "resim", "a.png"));
  const auto full = save_bytes(std::string(1 << 20, 'x'), "resim", "a.png");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "yazilamadi: No space left on device (os error 28)");
  EXPECT_EQ(read_file(pictures / "Quillmarrow" / "a.png"), "the earlier picture");
  EXPECT_EQ(names_in(pictures / "Quillmarrow"), std::set<std::string>{"a.png"});
}

TEST_F(UserFolders, SavesOfOneNameAtOnceEachLandWhole) {
  std::vector<std::string> bodies;
  for (char c : {'a', 'b', 'c', 'd'}) bodies.emplace_back(1 << 20, c);
  std::vector<std::future<base::Result<nlohmann::ordered_json>>> saves;
  for (const auto& body : bodies) {
    saves.push_back(
        std::async(std::launch::async, [&body] { return save_bytes(body, "resim", "same.png"); }));
  }
  for (auto& result : saves) EXPECT_TRUE(result.get());
  const fs::path folder = own_.path() / "Resimler" / "Quillmarrow";
  const auto content = read_file(folder / "same.png");
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), content), bodies.end());
  EXPECT_EQ(names_in(folder), std::set<std::string>{"same.png"});
}

// The names of temporary files in a folder.
std::set<std::string> temporaries_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& name : names_in(folder)) {
    if (app::is_temporary_name(name)) names.insert(name);
  }
  return names;
}

TEST(TemporaryName, OnlyOurOwnNaming) {
  const std::string made = app::temporary_name("a.png");
  EXPECT_TRUE(app::is_temporary_name(made)) << made;
  const std::pair<const char*, bool> cases[] = {
      {".a.png.qm-yaziliyor-0123456789abcdef", true},
      {"a.png.qm-yaziliyor-0123456789abcdef", false},   // not hidden
      {"..qm-yaziliyor-0123456789abcdef", false},       // no name before the mark
      {".a.png.qm-yaziliyor-0123456789ABCDEF", false},  // upper-case digits are not ours
      {".a.png.qm-yaziliyor-0123456789abcde", false},
      {".a.png.qm-yaziliyor-0123456789abcdefa", false},
      {".a.png.qm-yaziliyor-0123456789abcdeg", false},
      {".a.png-qm-yaziliyor-0123456789abcdef", false},
      {".gizli.png", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(app::is_temporary_name(name), ours) << name;
}

// A save killed while it writes (a file size limit ends the process with SIGXFSZ inside the
// write, at the point the limit names: 0 right after the temporary file was made, 4096 in the
// middle of the bytes) leaves its temporary file; the next save into the folder removes it,
// and nothing else.
TEST_F(UserFolders, ASaveCutShortLeavesNothingOnceTheNextSaveRan) {
  const fs::path folder = own_.path() / "Resimler" / "Quillmarrow";
  fs::create_directories(folder);
  std::ofstream(folder / "kesik.png") << "the earlier picture";
  std::set<std::string> earlier;
  for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit size_limit{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &size_limit);
      ::signal(SIGXFSZ, SIG_DFL);
      auto opened = app::open_quillmarrow_folder(webshell::MediaDir::pictures);
      if (!opened) ::_exit(2);
      const std::vector<std::uint8_t> bytes(1 << 20, 'k');
      (void)app::replace_file(*opened, "kesik.png", bytes);
      ::_exit(3);  // not reached: the write ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    // Its own file is left; the one of the save killed before it was removed as it began.
    const auto leftovers = temporaries_in(folder);
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(std::count(earlier.begin(), earlier.end(), *leftovers.begin()), 0);
    earlier = leftovers;
  }
  EXPECT_EQ(read_file(folder / "kesik.png"), "the earlier picture");

  // What is not ours stays, even where it looks like ours.
  const fs::path outside = own_.path() / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, folder / ".bag.png.qm-yaziliyor-00000000000000aa");
  fs::create_directory(folder / ".klasor.png.qm-yaziliyor-00000000000000bb");
  std::ofstream(folder / ".gizli") << "user";
  std::ofstream(folder / "x.png.qm-yaziliyor-00000000000000cc") << "user";

  ASSERT_TRUE(save_bytes("yeni", "resim", "sonraki.png"));
  EXPECT_EQ(
      names_in(folder),
      (std::set<std::string>{"kesik.png", "sonraki.png", ".bag.png.qm-yaziliyor-00000000000000aa",
                             ".klasor.png.qm-yaziliyor-00000000000000bb", ".gizli",
                             "x.png.qm-yaziliyor-00000000000000cc"}));
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(read_file(folder / "kesik.png"), "the earlier picture");
}

// A save that runs in another process holds the folder's lock shared while its temporary file
// exists: that file is left alone until the save is over.
TEST_F(UserFolders, TheTemporaryFileOfARunningSaveIsLeftAlone) {
  const fs::path folder = own_.path() / "Resimler" / "Quillmarrow";
  fs::create_directories(folder);
  const std::string running = app::temporary_name("uzun.webm");
  int ready[2], finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const bool held = fd >= 0 && ::flock(fd, LOCK_SH) == 0;
    std::ofstream(folder / running) << "half a video";
    char byte = held ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(finish[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  ASSERT_TRUE(save_bytes("a", "resim", "a.png"));
  EXPECT_EQ(temporaries_in(folder), std::set<std::string>{running});

  // The other save is over (here: gone without finishing); the next save clears its file.
  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
  ASSERT_TRUE(save_bytes("b", "resim", "b.png"));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"a.png", "b.png"}));
}

// Pictures are never replaced: a taken name (two in one millisecond, or a file of the user's)
// gets "-1", "-2", ... before its extension, even when the saves race each other.
TEST_F(UserFolders, ANewFileNeverReplacesAnother) {
  auto opened = app::open_quillmarrow_folder(webshell::MediaDir::pictures);
  ASSERT_TRUE(opened) << opened.error();
  const app::FolderHandle& folder = *opened;
  std::ofstream(folder.path() / "quillmarrow-7.png") << "the user's";
  const auto bytes = [](const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  const std::pair<std::string, std::string> cases[] = {
      {"quillmarrow-5", "quillmarrow-5.png"},
      {"quillmarrow-5", "quillmarrow-5-1.png"},
      {"quillmarrow-5", "quillmarrow-5-2.png"},
      {"quillmarrow-7", "quillmarrow-7-1.png"},
  };
  for (const auto& [stem, name] : cases) {
    const auto saved = app::save_new_file(folder, stem, ".png", bytes(name));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, name);
  }
  for (const auto& [stem, name] : cases) EXPECT_EQ(read_file(folder.path() / name), name);
  EXPECT_EQ(read_file(folder.path() / "quillmarrow-7.png"), "the user's");

  std::vector<std::future<base::Result<std::string>>> racing;
  for (int i = 0; i < 8; ++i) {
    racing.push_back(std::async(std::launch::async, [&folder, &bytes, i] {
      return app::save_new_file(folder, "quillmarrow-9", ".png", bytes(std::to_string(i)));
    }));
  }
  std::set<std::string> contents;
  for (auto& result : racing) {
    const auto name = result.get();
    ASSERT_TRUE(name) << name.error();
    contents.insert(read_file(folder.path() / *name));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_TRUE(temporaries_in(folder.path()).empty());
}

// GLib keeps a user folder it has once read even after its configuration is gone, so this case
// runs in a fresh process of its own, whatever ran before it in this one.
TEST(UserFoldersUnset, WithoutXdgFoldersTheHomeFoldersServe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto save_without_xdg_folders = [] {
    qm_test::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
    RawBody body{{'p'}, {{"qm-tur", "resim"}, {"qm-ad", "a.png"}}};
    const auto saved = qm_test::block_on(app::dosya_kaydet(webshell::AppHandle(), body));
    const json expected = (home.path() / "Pictures" / "Quillmarrow" / "a.png").string();
    const auto videos = webshell::user_media_dir(webshell::MediaDir::videos);
    const bool right =
        saved && saved.value() == expected && videos && videos.value() == home.path() / "Videos";
    if (!right) std::cerr << (saved ? saved.value().dump() : saved.error());
    std::exit(right ? 0 : 1);
  };
  EXPECT_EXIT(save_without_xdg_folders(), ::testing::ExitedWithCode(0), "");
}

TEST(PathText, AlwaysValidUtf8) {
  EXPECT_EQ(app::path_text("/tmp/\xC3\xBC.png"), "/tmp/\xC3\xBC.png");
  EXPECT_EQ(app::path_text("/tmp/\xFF.png"), "/tmp/\xEF\xBF\xBD.png");  // U+FFFD
}

}  // namespace
