// A player's starts, offline, end to end: the program (built for this folder's sample server,
// see CMakeLists.txt) starts in an empty home, its launcher page installs the sample game through
// the real commands and the game's page comes up; a second version is published and the next
// start updates by changed files; a start with nothing new goes straight to the game.
//
// Each start is a process of its own (quillmarrow_probed), which reports the pages it shows and
// the progress events the launcher page receives. What went over the wire is read from the
// sample server's console, one line per request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "process.h"
#include "sample_server.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qm_test::read_file;

// What one start of the program showed and fetched.
struct Start {
  int code = -1;                      // the probed program's exit code
  std::vector<json> pages;            // {"yol", "baslik", "oyun_surumu"} in load order
  std::vector<json> events;           // "oyun-ilerleme" payloads in arrival order
  std::vector<std::string> requests;  // "GET /path" for each request to either server
  std::string output;                 // the program's own output, for failure messages

  const json* game_page() const {
    for (const auto& page : pages) {
      if (!page["oyun_surumu"].is_null()) return &page;
    }
    return nullptr;
  }
  std::vector<json> events_of(std::string_view asama) const {
    std::vector<json> found;
    for (const auto& event : events) {
      if (event.value("asama", "") == asama) found.push_back(event);
    }
    return found;
  }
  std::vector<std::string> requests_under(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& request : requests) {
      if (request.starts_with(std::string("GET ").append(prefix))) found.push_back(request);
    }
    return found;
  }
  std::string describe() const {
    std::string text = "exit " + std::to_string(code) + "\npages:";
    for (const auto& page : pages) text += " " + page.dump();
    text += "\nrequests:";
    for (const auto& request : requests) text += "\n  " + request;
    return text + "\nprogram output:\n" + output;
  }
};

// path -> SHA-256 of one published file list.
std::map<std::string, std::string> listed(const fs::path& list_file) {
  std::map<std::string, std::string> files;
  const json list = json::parse(read_file(list_file));
  for (const auto& entry : list.at("dosyalar")) {
    files[entry.at(0).get<std::string>()] = entry.at(2).get<std::string>();
  }
  return files;
}

class SampleGameEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key and CA that the program under test was built with; publishing keeps them.
    const fs::path built = QM_E2E_SAMPLE_DIR;
    fs::create_directories(sample_);
    fs::copy(built / "anahtar", sample_ / "anahtar", fs::copy_options::recursive);
    fs::copy(built / "sertifika", sample_ / "sertifika", fs::copy_options::recursive);
    publish(1);
    ASSERT_EQ(read_file(sample_ / "sertifika" / "ca.pem"),
              read_file(built / "sertifika" / "ca.pem"))
        << "the test CA that the program was built with has run out: configure the build "
           "folder again (cmake) to make a new one";
    for (const char* folder : {".local/share", ".config", ".cache", "run"}) {
      fs::create_directories(home_ / folder);
    }
    // The single-instance socket lives here: a program of another test running at the same
    // time must not take these starts for second launches.
    fs::permissions(home_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    server_ = std::make_unique<qm_test::SampleServer>(sample_, console_, QM_E2E_UPDATE_PORT,
                                                      QM_E2E_API_PORT);
  }

  void publish(int version) {
    qm_test::publish_sample_game(sample_, version, work_.path() / "publish.log");
  }

  // One start in the test's own home; waits generously, as a loaded machine may be slow.
  Start start() {
    const auto console_before = read_file(console_).size();
    const fs::path report = work_.path() / ("start-" + std::to_string(++starts_) + ".jsonl");
    const fs::path output = report.string() + ".log";
    const pid_t pid = qm_test::spawn_process({QM_E2E_PROGRAM, report.string(), "280"}, output,
                                             {{"HOME", home_.string()},
                                              {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                                              {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                              {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                                              {"XDG_RUNTIME_DIR", (home_ / "run").string()}});
    Start result;
    result.code = qm_test::wait_process(pid, std::chrono::seconds(300)).value_or(-1000);
    std::istringstream lines(read_file(report));
    for (std::string line; std::getline(lines, line);) {
      const auto entry = json::parse(line);
      if (entry.contains("sayfa")) result.pages.push_back(entry["sayfa"]);
      if (entry.contains("olay")) result.events.push_back(entry["olay"]);
      if (entry.contains("hata")) result.output += "launcher page error: " + entry.dump() + "\n";
    }
    // "[guncelleme] GET /paket/1.0.0.zip 206  bytes=0-..." as the sample server prints it.
    static const std::regex request_line(R"(^\[(?:guncelleme|api)\] (\w+) (\S+) \d+)");
    std::istringstream console(read_file(console_).substr(console_before));
    for (std::string line; std::getline(console, line);) {
      std::smatch match;
      if (std::regex_search(line, match, request_line)) {
        result.requests.push_back(match[1].str() + " " + match[2].str());
      }
    }
    result.output += read_file(output);
    return result;
  }

  fs::path game_root() const { return home_ / ".local/share/com.quillmarrow.game/oyun"; }
  std::uint64_t package_size() const {
    return json::parse(read_file(sample_ / "site/guncelleme/surum.json")).at("boyut");
  }

  qm_test::TempDir work_;
  fs::path sample_ = work_.path() / "sample";
  fs::path home_ = work_.path() / "home";
  fs::path console_ = work_.path() / "server.log";
  std::unique_ptr<qm_test::SampleServer> server_;
  int starts_ = 0;
};

TEST_F(SampleGameEndToEnd, InstallsThenUpdatesByChangedFilesThenStartsTheGameDirectly) {
  // First start, nothing installed: the whole package, with progress, then the game.
  const Start first = start();
  ASSERT_EQ(first.code, 0) << first.describe();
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
  ASSERT_EQ(second.code, 0) << second.describe();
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
  ASSERT_EQ(third.code, 0) << third.describe();
  game = third.game_page();
  ASSERT_NE(game, nullptr) << third.describe();
  EXPECT_EQ((*game)["oyun_surumu"], "2.0.0");
  EXPECT_TRUE(third.requests_under("/paket/").empty()) << third.describe();
  EXPECT_TRUE(third.requests_under("/liste/").empty()) << third.describe();
  EXPECT_TRUE(third.requests_under("/depo/").empty()) << third.describe();
  EXPECT_TRUE(third.events.empty()) << third.describe();
}

}  // namespace
