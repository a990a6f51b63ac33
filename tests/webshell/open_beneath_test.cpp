/*
 * Puts one table of relative paths through two ways of opening a file below a folder and demands
 * the same outcome from both. A real tree is built first, with links that stay inside, links that
 * lead out and a named pipe. A path that must be refused has no expected text in the table. The
 * others are opened and read, so the right file must be reached and not merely some file.
 */
#include "webshell/scheme/open_beneath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;

// A served folder beside a secret that must stay out of reach.
class OpenBeneath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(served() / "img");
    fs::create_directories(dir_.path() / "outside");
    std::ofstream(served() / "index.html") << "game";
    std::ofstream(served() / "img" / "a.png") << "png";
    // This file really exists, so when a path to it fails, the reason is the border of the folder
    // and not a missing target.
    std::ofstream(dir_.path() / "outside" / "secret.txt") << "secret";
    fs::create_symlink("a.png", served() / "img" / "alias.png");        // stays inside
    fs::create_symlink("../index.html", served() / "img" / "up.html");  // inside, via ..
    fs::create_symlink(dir_.path() / "outside" / "secret.txt", served() / "abs.txt");
    fs::create_symlink("../outside/secret.txt", served() / "rel.txt");
    // Here the way out is a folder in the middle of a path, not its last part.
    fs::create_symlink(dir_.path() / "outside", served() / "outdir");
    fs::create_symlink("img", served() / "imgdir");
    ::mkfifo((served() / "pipe").c_str(), 0600);
  }
  fs::path served() const { return dir_.path() / "served"; }
  qm_test::TempDir dir_;
};

TEST_F(OpenBeneath, ReachesOnlyRegularFilesInsideTheFolder) {
  // Links and `..` are not refused as such: `./img/../index.html` passes because it ends inside.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "game"},
      {"img/a.png", "png"},
      {"img/alias.png", "png"},
      {"img/up.html", "game"},
      {"imgdir/a.png", "png"},
      {"./img/../index.html", "game"},
      {"abs.txt", nullptr},  // a link out of the folder, absolute
      {"rel.txt", nullptr},  // the same, relative
      {"outdir/secret.txt", nullptr},
      {"../outside/secret.txt", nullptr},
      {"img/../../outside/secret.txt", nullptr},
      {"pipe", nullptr},  // refused at once rather than waiting for a writer
      {"img", nullptr},
      {"missing.js", nullptr},
      {"/etc/passwd", nullptr},
      {"", nullptr},
  };
  using Open = std::optional<AssetFile> (*)(const fs::path&, const fs::path&);
  // Both functions share a signature, so a plain function pointer selects between them.
  for (const auto& [name, open] :
       {std::pair<const char*, Open>{"kernel", open_file_beneath},
        std::pair<const char*, Open>{"by path", open_file_beneath_by_path}}) {
    for (const auto& [relative, text] : cases) {
      // Names the opener and the path in any failure, as the loops share their assertions.
      SCOPED_TRACE(std::string(name) + ": " + relative);
      const auto file = open(served(), relative);
      if (!text) {
        EXPECT_FALSE(file);
        continue;
      }
      ASSERT_TRUE(file);
      EXPECT_EQ(file->size(), std::string(text).size());
      const auto bytes = file->read_all();
      ASSERT_TRUE(bytes);
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);
    }
  }
}

}  // namespace
}  // namespace webshell
