// Path arithmetic on text and the folders a page may name by word.
#include "webshell/plugins/path/path_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "webshell/plugins/path/base_directory.h"

namespace webshell {
namespace {

// Works on text alone. In `../a/../..` the second `..` removes `a`, but the third cannot remove a
// leading `..` and is kept, giving `../..`. At the root there is nothing above, so `..` is
// dropped. An empty result becomes `.`.
TEST(PathArithmetic, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b/../c/", "/a/c"},
      {"a//b", "a/b"},
      {"/../x", "/x"},
      {"../a/../..", "../.."},
      {"a/../../b", "../b"},
      {"", "."},
      {"./", "."},
      {"/", "/"},
      {"a/b/..", "a"},
      {"/a/b/../../..", "/"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(normalize_path(path), want) << path;
}

TEST(PathArithmetic, JoinAndResolve) {
  // The parts become `a/b/../c` once the empty one is skipped, and `..` then removes `b`.
  EXPECT_EQ(join_paths({"a", "/b", "", "../c"}), "a/c");  // "/b" does not restart a join
  EXPECT_EQ(join_paths({}), ".");
  // Unlike a join, resolving restarts at an absolute part: `/b` discards both `a` and the working
  // folder, leaving `/b/c/../d`.
  EXPECT_EQ(resolve_path({"a", "/b", "c/../d"}, "/work"), "/b/d");
  EXPECT_EQ(resolve_path({"x", "y"}, "/work/dir"), "/work/dir/x/y");
  // With no parts the working folder itself is the answer, where a join gives `.`.
  EXPECT_EQ(resolve_path({}, "/work"), "/work");
  EXPECT_EQ(resolve_path({"/"}, "/work"), "/");
}

TEST(PathArithmetic, Parts) {
  struct Case {
    const char* path;
    const char* dirname;
    const char* basename;
    const char* extname;
  };
  // Extensions come without their dot, and just the last one counts. A leading dot makes a hidden
  // name, not an extension, and a trailing dot gives none. Trailing slashes are ignored.
  const Case cases[] = {
      {"/a/b.txt", "/a", "b.txt", "txt"},
      {"/a/b/", "/a", "b", ""},
      {"a", ".", "a", ""},
      {"/", "/", "", ""},
      {"/x.tar.gz", "/", "x.tar.gz", "gz"},
      {"/d/.bashrc", "/d", ".bashrc", ""},
      {"a//b.", "a", "b.", ""},
      {"", ".", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dirname_of(c.path), c.dirname) << c.path;
    EXPECT_EQ(basename_of(c.path), c.basename) << c.path;
    EXPECT_EQ(extname_of(c.path), c.extname) << c.path;
  }
  EXPECT_EQ(basename_of("/a/b.txt", ".txt"), "b");
  EXPECT_EQ(basename_of("/a/.txt", ".txt"), ".txt");  // a suffix never takes the whole name
  EXPECT_TRUE(is_absolute_path("/a"));
  EXPECT_FALSE(is_absolute_path("a/b"));
  EXPECT_FALSE(is_absolute_path(""));
}

TEST(BaseDirectory, AppFoldersFollowTheXdgVariables) {
  // Fixed values make the expected folders independent of the account running the test.
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  setenv("XDG_CACHE_HOME", "/x/cache", 1);
  setenv("XDG_RUNTIME_DIR", "/x/run", 1);
  // `appData` and `appLocalData` share one folder, logs go below it, and fonts sit directly under
  // the data folder without the app's identifier.
  const std::pair<const char*, const char*> cases[] = {
      {"appData", "/x/data/com.example.app"},
      {"appLocalData", "/x/data/com.example.app"},
      {"appConfig", "/x/config/com.example.app"},
      {"appCache", "/x/cache/com.example.app"},
      {"appLog", "/x/data/com.example.app/logs"},
      {"data", "/x/data"},
      {"config", "/x/config"},
      {"font", "/x/data/fonts"},
      {"runtime", "/x/run"},
  };
  for (const auto& [word, want] : cases) {
    auto folder = base_directory(word, "com.example.app");
    ASSERT_TRUE(folder.ok()) << word << ": " << folder.error();
    EXPECT_EQ(folder->string(), want) << word;
  }
  // A relative value breaks the convention and is not used; no runtime folder is known then.
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  auto runtime = base_directory("runtime", "com.example.app");
  ASSERT_FALSE(runtime.ok());
  EXPECT_EQ(runtime.error(), "unknown path");
  unsetenv("XDG_RUNTIME_DIR");

  // The words are case-sensitive: `appdata` is not `appData`. Only the start of the list of known
  // words is compared.
  auto unknown = base_directory("appdata", "com.example.app");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().rfind("unknown folder `appdata`, expected one of audio, cache,", 0), 0u)
      << unknown.error();
  // Whether a folder is known depends on the machine, so "unknown path" is accepted. An "unknown
  // folder" error would mean that a listed name is not recognised.
  for (const auto word : base_directory_names()) {
    auto folder = base_directory(word, "com.example.app");
    EXPECT_TRUE(folder.ok() || folder.error() == "unknown path") << word;
  }
}

}  // namespace
}  // namespace webshell
