/*
 * Checks which bytes the asset provider answers for a key, and whether they come from the game
 * version on disk or from the embedded set. The fixture writes a version folder with decoy files
 * around it and wraps a fake embedded set. Keys present on both sides have different texts, so an
 * answer reveals its source. Tests choose the version through a process-wide setting, which the
 * fixture clears before and after each of them. The last test goes through the startup step, which
 * reads .etkin and sets both that folder and the cached game root.
 */
#include "app/startup/oyun_varliklari.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "core/install/game_root.h"
#include "core/install/served_game_dir.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// An embedded set of fixed texts.
class FakeEmbedded final : public webshell::AssetProvider {
 public:
  explicit FakeEmbedded(std::map<std::string, std::string, std::less<>> assets)
      : assets_(std::move(assets)) {}
  void setup(webshell::AppHandle) override { ++setups; }
  std::optional<Bytes> lookup(std::string_view key) const override {
    auto it = assets_.find(key);
    if (it == assets_.end()) return std::nullopt;
    return bytes_of(it->second);
  }
  // One fixed entry whatever assets_ holds, so a test can tell that a listing came from here.
  std::vector<webshell::AssetEntry> list() const override {
    return {webshell::AssetEntry{"/kabuk.html", {}}};
  }
  std::vector<std::string> page_hashes(std::string_view key) const override {
    return {"hash-of-" + std::string(key)};
  }
  int setups = 0;

 private:
  // std::less<> is transparent, so lookup can search with a string_view without building a
  // std::string.
  std::map<std::string, std::string, std::less<>> assets_;
};

// Creates the parent folders first, as an ofstream does not. The stream is a temporary, so the
// file is closed and complete when this returns.
void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

const std::map<std::string, std::string, std::less<>> embedded_assets = {
    {"/kabuk.html", "launcher page"},
    {"/kabuk-varlik/amblem.svg", "emblem"},
    {"/foo", "embedded foo"},
    {"/index.html", "embedded index"},
};

// Version 1.0.3 with its files, and beside or inside it files that a refused key would reach
// if it touched the disk.
class ServeAsset : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(version / "index.html", "game index");
    write_file(version / "js" / "main.js", "game script");
    write_file(version / "foo", "game foo");
    write_file(version / "b", "b inside the version");
    // On POSIX file systems a colon or backslash is an ordinary character, so these files can
    // exist. A key naming one is then refused for its form and not for a missing file.
    write_file(version / "C:" / "Windows" / "win.ini", "drive");
    write_file(version / "a:b", "colon");
    write_file(version / "a\\b", "backslash");
    write_file(version / "kabuk-varlik" / "amblem.svg", "game emblem");
    write_file(data.path() / "secret.txt", "outside");
    write_file(root / "secret.txt", "outside the version");
    core::set_served_game_dir(std::nullopt);
  }
  // The setting outlives the fixture, while the folder it names is deleted with data.
  void TearDown() override { core::set_served_game_dir(std::nullopt); }

  qm_test::TempDir data;
  fs::path root = data.path() / "oyun";
  fs::path version = root / "1.0.3";
  app::OyunVarliklari provider{std::make_unique<FakeEmbedded>(embedded_assets)};
};

struct KeyCase {
  std::string key;
  std::optional<std::string> answer;
};

// Where both sides hold a key, the disk wins: /foo gives the game's text. The exceptions are the
// fixed launcher key and prefix. Keys with a doubled slash or a single dot still reach their file,
// but a double dot, a colon or a backslash is refused.
TEST_F(ServeAsset, KeysWithAVersionServed) {
  core::set_served_game_dir(version);
  const KeyCase cases[] = {
      {"/kabuk.html", "launcher page"},        // fixed key: embedded
      {"/kabuk-varlik/amblem.svg", "emblem"},  // fixed prefix: embedded, not the disk
      {"/kabuk-varlik/", std::nullopt},        // 14 bytes: embedded, which lacks it
      {"/kabuk-varlik", std::nullopt},         // no prefix: the disk, which lacks it
      {"/index.html", "game index"},
      {"/js/main.js", "game script"},
      {"/foo", "game foo"},
      {"/x/y.png", std::nullopt},  // a miss on disk is final
      {"/../secret.txt", std::nullopt},
      {"/a/../b", std::nullopt},
      {"/C:/Windows/win.ini", std::nullopt},
      {"/a:b", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/./index.html", "game index"},
      {"//index.html", "game index"},
      {"/js//main.js", "game script"},
      {"///", std::nullopt},
      {"/js", std::nullopt},  // a folder is no asset
  };
  for (const auto& c : cases) {
    auto answer = provider.serve_asset(c.key);
    if (c.answer) {
      EXPECT_EQ(answer, bytes_of(*c.answer)) << c.key;
    } else {
      EXPECT_FALSE(answer) << c.key;
    }
  }
}

// The framework streams game files from open_file (media files from open_media_file); every way
// stays inside the version folder.
TEST_F(ServeAsset, LinksOutOfTheVersionAreNotServed) {
  fs::create_symlink(data.path() / "secret.txt", version / "abs.txt");
  fs::create_symlink("../secret.txt", version / "rel.txt");
  fs::create_symlink("js/main.js", version / "alias.js");
  // A link to a folder: /up/secret.txt leaves the version in the middle of the path, not at its
  // last part.
  fs::create_symlink(root, version / "up");
  core::set_served_game_dir(version);
  const KeyCase cases[] = {
      {"/alias.js", "game script"},  // a link inside the version is served
      {"/abs.txt", std::nullopt},       {"/rel.txt", std::nullopt},
      {"/up/secret.txt", std::nullopt}, {"/js/main.js", "game script"},
      {"/kabuk.html", std::nullopt},  // embedded: not a file of the version
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto file = provider.open_file(c.key);
    // The media server opens the same files, and no others.
    auto media = provider.open_media_file(c.key);
    EXPECT_EQ(media.has_value(), file.has_value());
    if (media && c.answer) {
      EXPECT_EQ(media->read_all(), bytes_of(*c.answer));
    }
    if (c.answer) {
      ASSERT_TRUE(file);
      EXPECT_EQ(file->read_all(), bytes_of(*c.answer));
      EXPECT_EQ(provider.serve_asset(c.key), bytes_of(*c.answer));
    } else {
      EXPECT_FALSE(file);
      // serve_asset answers this key from the embedded set, so only the two open calls have to
      // refuse it.
      if (c.key != "/kabuk.html") {
        EXPECT_FALSE(provider.serve_asset(c.key));
      }
    }
  }
}

// With nothing served, /index.html gives the launcher page, though the embedded set has an
// /index.html of its own.
TEST_F(ServeAsset, KeysWithNoVersionServed) {
  const KeyCase cases[] = {
      {"/index.html", "launcher page"}, {"/kabuk.html", "launcher page"}, {"/foo", "embedded foo"},
      {"/js/main.js", std::nullopt},    {"/../secret.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = provider.serve_asset(c.key);
    if (c.answer) {
      EXPECT_EQ(answer, bytes_of(*c.answer)) << c.key;
    } else {
      EXPECT_FALSE(answer) << c.key;
    }
  }
  // Without a launcher page the embedded "/index.html" is the answer.
  app::OyunVarliklari bare{std::make_unique<FakeEmbedded>(
      std::map<std::string, std::string, std::less<>>{{"/index.html", "embedded index"}})};
  EXPECT_EQ(bare.serve_asset("/index.html"), bytes_of("embedded index"));
  // No version: no media file either, not even an embedded one.
  EXPECT_FALSE(provider.open_media_file("/foo"));
  EXPECT_FALSE(provider.open_media_file("/js/main.js"));
}

TEST_F(ServeAsset, ListingAndHashesAreTheEmbeddedSets) {
  core::set_served_game_dir(version);
  auto listing = provider.list_assets();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].key, "/kabuk.html");
  EXPECT_EQ(provider.forward_csp_hashes("/index.html"),
            (std::vector<std::string>{"hash-of-/index.html"}));
}

// The second request has to look at the disk again: bytes kept from the first one would still
// answer.
TEST_F(ServeAsset, AGameFileDeletedWhileServedIsGoneOnTheNextRequest) {
  core::set_served_game_dir(version);
  EXPECT_EQ(provider.serve_asset("/js/main.js"), bytes_of("game script"));
  fs::remove(version / "js" / "main.js");
  EXPECT_FALSE(provider.serve_asset("/js/main.js"));
}

TEST_F(ServeAsset, SetupServesTheActiveVersionAndFillsTheGameRootCache) {
  // The marker ends in a newline, which must not become part of the folder name.
  write_file(root / ".etkin", "1.0.3\n");
  // The error case must come first: a cached root stays once set, so the empty cache expected here
  // could not be seen after a success.
  app::serve_active_version(base::Result<fs::path>(base::err("no data folder")));
  EXPECT_FALSE(core::get_served_game_dir());
  EXPECT_FALSE(core::game_root_cache().get());

  app::serve_active_version(data.path());
  EXPECT_EQ(core::get_served_game_dir(), version);
  EXPECT_EQ(core::game_root_cache().get(), root);
  EXPECT_EQ(provider.serve_asset("/index.html"), bytes_of("game index"));

  // No valid active version: nothing is served, the cached root stays.
  write_file(root / ".etkin", "../1.0.3");
  // The data folder differs from the one before, so the check that the cache still holds root
  // shows it was not replaced.
  app::serve_active_version(data.path() / "baska");
  EXPECT_FALSE(core::get_served_game_dir());
  EXPECT_EQ(core::game_root_cache().get(), root);
  EXPECT_EQ(provider.serve_asset("/index.html"), bytes_of("launcher page"));
}

}  // namespace
