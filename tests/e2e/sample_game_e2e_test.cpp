// A player's starts, offline, end to end: the program (built for this folder's sample server,
// see CMakeLists.txt) starts in an empty home, its launcher page installs the sample game through
// the real commands and the game's page comes up; a second version is published and the next
// start updates by changed files; a start with nothing new goes straight to the game.
//
// Each start is a process of its own (quillmarrow_probed), which reports the pages it shows and
// the progress events the launcher page receives. What went over the wire is read from the
// sample server's console, one line per request.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm_e2e::Start;
using qm_test::read_file;

// path -> SHA-256 of one published file list.
std::map<std::string, std::string> listed(const fs::path& list_file) {
  std::map<std::string, std::string> files;
  const json list = json::parse(read_file(list_file));
  for (const auto& entry : list.at("dosyalar")) {
    files[entry.at(0).get<std::string>()] = entry.at(2).get<std::string>();
  }
  return files;
}

using SampleGameEndToEnd = qm_e2e::SampleEndToEnd;

TEST_F(SampleGameEndToEnd, InstallsThenUpdatesByChangedFilesThenStartsTheGameDirectly) {
  // First start, nothing installed: the whole package, with progress, then the game.
  const Start first = start();
  ASSERT_EQ(first.code(), 0) << first.describe();
  ASSERT_FALSE(first.pages.empty());
  EXPECT_EQ(first.pages.front()["yol"], "/kabuk.html") << first.describe();
  const json* game = first.game_page();
  ASSERT_NE(game, nullptr) << first.describe();
  EXPECT_EQ((*game)["yol"], "/index.html");
  EXPECT_EQ((*game)["baslik"], "Quillmarrow - örnek oyun");
  EXPECT_EQ((*game)["oyun_surumu"], "1.0.0");
  EXPECT_FALSE(first.requests_under("/paket/1.0.0.zip").empty()) << first.describe();
  EXPECT_TRUE(first.requests_under("/depo/").empty()) << first.describe();
  const auto downloading = first.events_of("indiriliyor");
  ASSERT_FALSE(downloading.empty()) << "the launcher page saw no progress";
  EXPECT_EQ(downloading.back()["toplam"], package_size());
  EXPECT_EQ(first.events_of("bitti").size(), 1u);
  EXPECT_EQ(read_file(game_root() / ".etkin").substr(0, 5), "1.0.0");

  // Second start after version 2 is out: only what changed comes over the wire.
  const auto old_files = listed(sample_ / "site/liste/1.0.0.json");
  publish(2);
  const auto new_files = listed(sample_ / "site/liste/2.0.0.json");
  std::set<std::string> changed;
  for (const auto& [path, sha256] : new_files) {
    const auto old = old_files.find(path);
    if (old == old_files.end() || old->second != sha256) {
      changed.insert("GET /depo/" + sha256.substr(0, 2) + "/" + sha256);
    }
  }
  ASSERT_FALSE(changed.empty());
  ASSERT_LT(changed.size(), new_files.size());

  const Start second = start();
  ASSERT_EQ(second.code(), 0) << second.describe();
  game = second.game_page();
  ASSERT_NE(game, nullptr) << second.describe();
  EXPECT_EQ((*game)["oyun_surumu"], "2.0.0");
  EXPECT_TRUE(second.requests_under("/paket/").empty()) << second.describe();
  // The status check reads the list for the size to fetch, the install reads it again.
  EXPECT_FALSE(second.requests_under("/liste/2.0.0.json").empty()) << second.describe();
  const auto fetched = second.requests_under("/depo/");
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()), changed) << second.describe();
  EXPECT_EQ(fetched.size(), changed.size()) << "a changed file was fetched twice";
  EXPECT_EQ(second.events_of("bitti").size(), 1u);
  EXPECT_EQ(read_file(game_root() / ".etkin").substr(0, 5), "2.0.0");
  // The unchanged files were taken over from the first version.
  EXPECT_TRUE(fs::exists(game_root() / "2.0.0" / "varlik" / "muzik.bin"));

  // Third start with nothing new: the game at once, no download and no progress.
  const Start third = start();
  ASSERT_EQ(third.code(), 0) << third.describe();
  game = third.game_page();
  ASSERT_NE(game, nullptr) << third.describe();
  EXPECT_EQ((*game)["oyun_surumu"], "2.0.0");
  EXPECT_TRUE(third.requests_under("/paket/").empty()) << third.describe();
  EXPECT_TRUE(third.requests_under("/liste/").empty()) << third.describe();
  EXPECT_TRUE(third.requests_under("/depo/").empty()) << third.describe();
  EXPECT_TRUE(third.events.empty()) << third.describe();
}

TEST_F(SampleGameEndToEnd, APageReloadedDuringTheInstallShowsItAndReachesTheGame) {
  // A download held to about five seconds, so that the reload comes while it runs.
  publish(1, std::max<std::uint64_t>(package_size() / 5, 1));
  const Start s = start(QM_E2E_PROGRAM, {{"QM_PROBE_RELOAD", "1"}});
  ASSERT_EQ(s.code(), 0) << s.describe();
  EXPECT_TRUE(s.reloaded) << s.describe();
  const auto launcher_pages = std::count_if(s.pages.begin(), s.pages.end(), [](const json& page) {
    return page["yol"] == "/kabuk.html";
  });
  EXPECT_EQ(launcher_pages, 2) << s.describe();
  // The reloaded page showed the running install, with no error, and then went into the game.
  EXPECT_TRUE(s.errors.empty()) << s.describe();
  ASSERT_FALSE(s.screens.empty()) << s.describe();
  EXPECT_NE(s.screens.back()["yuzde"], "0%") << s.describe();
  // The gauge's label in the page's language: Turkish, or English elsewhere.
  const std::string label = s.screens.back()["asama"];
  EXPECT_TRUE(label == "Oyun dosyaları indiriliyor" || label == "Downloading game files") << label;
  const json* game = s.game_page();
  ASSERT_NE(game, nullptr) << s.describe();
  EXPECT_EQ((*game)["oyun_surumu"], "1.0.0");
  // One install ran: the one the first page started.
  EXPECT_EQ(s.events_of("bitti").size(), 1u) << s.describe();
  EXPECT_EQ(s.events_of("sonlandi").size(), 1u) << s.describe();
}

}  // namespace
