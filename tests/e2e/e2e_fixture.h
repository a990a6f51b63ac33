// The setting of the end-to-end tests: a sample update server of the test's own with the sample
// game published, a throw-away home, and starts of a probed program (probed_program.cpp) in that
// home. A start follows the program into the process it restarts into, if it does: the test
// process adopts orphaned descendants, so it can wait for that one as well.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "own_web_processes.h"
#include "patience.h"
#include "process.h"
#include "sample_server.h"
#include "temp_dir.h"

namespace qm_e2e {

namespace fs = std::filesystem;
using nlohmann::json;

// What one start of the program showed and fetched, over every process it ran as.
struct Start {
  std::vector<int> pids;     // the processes that reported, in order of first report
  std::map<int, int> codes;  // their exit codes (-1000: did not end in time)
  // When the program was started, on the system's monotonic clock in ms (as the reports' "saat").
  std::int64_t started_ms = 0;
  std::vector<json> pages;            // {"yol", "baslik", "surum", "oyun_surumu", "pid", "saat"}
  json game_status;                   // {"cevap" or "ret", "saat"}: the game page's oyun_durumu
  std::vector<json> events;           // "oyun-ilerleme" payloads in arrival order
  std::vector<json> shell_events;     // "kabuk-ilerleme" payloads as sent
  std::vector<std::string> requests;  // "GET /path" for each request to either server
  std::vector<std::string> update_requests;  // the same, to the update server alone
  std::vector<json> commands;                // {"komut", "cevap" or "ret", "pid"}: command answers
  // Calls ({"cagri": name}) and answers ({"komut": name, ...}) of those commands, as reported,
  // each with its "saat".
  std::vector<json> command_times;
  std::vector<std::string> errors;  // texts of the launcher page's error state
  std::vector<json> screens;        // {"asama", "yuzde"}: the reloaded launcher page's gauge
  bool reloaded = false;            // the launcher page reloaded itself (QM_PROBE_RELOAD)
  std::string output;               // the program's own output, for failure messages

  int code() const { return pids.empty() ? -1000 : codes.at(pids.front()); }
  // Milliseconds from the program's start to a report's "saat".
  std::int64_t ms_until(const json& report) const {
    return report.at("saat").get<std::int64_t>() - started_ms;
  }
  // Milliseconds that the pages spent waiting on the timed commands before the report: each
  // call until its answer, or until the report when it had none by then.
  std::int64_t ms_in_commands_until(const json& report) const {
    const std::int64_t until = report.at("saat").get<std::int64_t>();
    std::int64_t waited = 0;
    for (std::size_t i = 0; i < command_times.size(); ++i) {
      const json& call = command_times[i];
      if (!call.contains("cagri")) continue;
      const std::int64_t from = call.at("saat").get<std::int64_t>();
      if (from >= until) continue;
      std::int64_t to = until;
      for (std::size_t j = i + 1; j < command_times.size(); ++j) {
        const json& answer = command_times[j];
        if (answer.value("komut", "") == call["cagri"] &&
            answer.value("pid", 0) == call.value("pid", 0)) {
          to = std::min(until, answer.at("saat").get<std::int64_t>());
          break;
        }
      }
      waited += to - from;
    }
    return waited;
  }
  const json* game_page() const {
    for (const auto& page : pages) {
      if (!page["oyun_surumu"].is_null()) return &page;
    }
    return nullptr;
  }
  std::vector<json> pages_of(int pid) const {
    std::vector<json> found;
    for (const auto& page : pages) {
      if (page.value("pid", 0) == pid) found.push_back(page);
    }
    return found;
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
  std::vector<json> answers_to(std::string_view command, int pid) const {
    std::vector<json> found;
    for (const auto& answer : commands) {
      if (answer.value("komut", "") == command && answer.value("pid", 0) == pid) {
        found.push_back(answer);
      }
    }
    return found;
  }
  std::string describe() const {
    std::string text = "exit codes:";
    for (const auto& [pid, code] : codes)
      text += " " + std::to_string(pid) + "=" + std::to_string(code);
    text += "\npages (ms after the start):";
    for (const auto& page : pages) {
      text += " " + page.dump() + " @" +
              (page.contains("saat") ? std::to_string(ms_until(page)) : std::string("?"));
    }
    if (!game_status.is_null()) {
      text += "\ngame's oyun_durumu: " + game_status.dump() + " @" +
              std::to_string(ms_until(game_status));
    }
    text += "\nshell events: " + std::to_string(shell_events.size());
    for (const auto& error : errors) text += "\nlauncher page error: " + error;
    text += "\nshell-update answers:";
    for (const auto& answer : commands) text += " " + answer.dump();
    text += "\nrequests:";
    for (const auto& request : requests) text += "\n  " + request;
    return text + "\nprogram output:\n" + output;
  }
};

class SampleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Processes the program restarts into become this process's children once it ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The key and CA that the program under test was built with; publishing keeps them.
    const fs::path built = QM_E2E_SAMPLE_DIR;
    fs::create_directories(sample_);
    fs::copy(built / "anahtar", sample_ / "anahtar", fs::copy_options::recursive);
    fs::copy(built / "sertifika", sample_ / "sertifika", fs::copy_options::recursive);
    publish(1);
    ASSERT_EQ(qm_test::read_file(sample_ / "sertifika" / "ca.pem"),
              qm_test::read_file(built / "sertifika" / "ca.pem"))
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

  void publish(int version, std::uint64_t speed_limit = 0) {
    qm_test::publish_sample_game(sample_, version, work_.path() / "publish.log", speed_limit);
  }

  // The shell installer of a release made at build time (QM_E2E_RELEASE_OLD or _NEW).
  static fs::path installer_of(const fs::path& release) {
    for (const auto& entry : fs::directory_iterator(release / "kabuk")) {
      if (entry.path().extension() == ".run") return entry.path();
    }
    throw std::runtime_error("no installer in " + release.string());
  }
  static json manifest_of(const fs::path& release) {
    return json::parse(qm_test::read_file(release / "guncelleme" / "latest.json"));
  }

  // Puts a release's installer on the sample server and offers `manifest` for it.
  void offer(const fs::path& release, const json& manifest) {
    const fs::path installer = installer_of(release);
    fs::create_directories(sample_ / "site/kabuk");
    fs::copy_file(installer, sample_ / "site/kabuk" / installer.filename(),
                  fs::copy_options::overwrite_existing);
    qm_test::write_file(sample_ / "site/guncelleme/latest.json", manifest.dump());
  }

  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> variables{{"HOME", home_.string()},
                                                 {"XDG_DATA_HOME", data_home().string()},
                                                 {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                                 {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                                                 {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
    variables.insert(extra_environment_.begin(), extra_environment_.end());
    return variables;
  }

  // Runs `argv` in the test's home and waits for it; its exit code, or none after
  // qm_test::patience().
  std::optional<int> run(const std::vector<std::string>& argv, const fs::path& output) const {
    return qm_test::wait_process(qm_test::spawn_process(argv, output, environment()));
  }

  // One start of `program` in the test's home, `env` added to its environment; each of its
  // processes is waited for for qm_test::patience() (the program's own time limit, twice that,
  // only keeps a lost one from running on). When the program restarts into another process,
  // that one is waited for too.
  Start start(const std::string& program = QM_E2E_PROGRAM,
              const std::map<std::string, std::string>& env = {}) {
    const auto console_before = qm_test::read_file(console_).size();
    const fs::path report = work_.path() / ("start-" + std::to_string(++starts_) + ".jsonl");
    const fs::path output = report.string() + ".log";
    std::map<std::string, std::string> environment_with = environment();
    for (const auto& [name, value] : env) environment_with[name] = value;
    Start result;
    result.started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const pid_t first = qm_test::spawn_process(
        {program, report.string(), std::to_string(2 * qm_test::patience().count())}, output,
        environment_with);
    result.pids.push_back(first);
    result.codes[first] = qm_test::wait_process(first).value_or(-1000);
    // A process it restarted into reports under its own id; the first report may take a while.
    for (auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
         std::chrono::steady_clock::now() < deadline;) {
      read_report(report, result);
      const auto waiting = std::find_if(result.pids.begin(), result.pids.end(),
                                        [&](int pid) { return !result.codes.contains(pid); });
      if (waiting != result.pids.end()) {
        result.codes[*waiting] = qm_test::wait_process(*waiting).value_or(-1000);
        continue;
      }
      if (!restarting(result)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    read_report(report, result);
    // "[guncelleme] GET /paket/1.0.0.zip 206  bytes=0-..." as the sample server prints it.
    static const std::regex request_line(R"(^\[(guncelleme|api)\] (\w+) (\S+) \d+)");
    std::istringstream console(qm_test::read_file(console_).substr(console_before));
    for (std::string line; std::getline(console, line);) {
      std::smatch match;
      if (std::regex_search(line, match, request_line)) {
        result.requests.push_back(match[2].str() + " " + match[3].str());
        if (match[1] == "guncelleme") result.update_requests.push_back(result.requests.back());
      }
    }
    result.output += qm_test::read_file(output);
    return result;
  }

  fs::path data_home() const { return home_ / ".local/share"; }
  fs::path game_root() const { return data_home() / "com.quillmarrow.game/oyun"; }
  std::uint64_t package_size() const {
    return json::parse(qm_test::read_file(sample_ / "site/guncelleme/surum.json")).at("boyut");
  }

  qm_test::TempDir work_;
  qm_test::AwaitWebKitHelpers helpers_;
  fs::path sample_ = work_.path() / "sample";
  fs::path home_ = work_.path() / "home";
  fs::path console_ = work_.path() / "server.log";
  std::unique_ptr<qm_test::SampleServer> server_;
  int starts_ = 0;
  // Added to the environment of the next starts.
  std::map<std::string, std::string> extra_environment_;

 private:
  // Reads the reports written so far (each time from the start: the file only grows).
  static void read_report(const fs::path& report, Start& result) {
    result.pages.clear();
    result.events.clear();
    result.shell_events.clear();
    result.errors.clear();
    result.commands.clear();
    result.command_times.clear();
    result.game_status = nullptr;
    result.screens.clear();
    std::istringstream lines(qm_test::read_file(report));
    for (std::string line; std::getline(lines, line);) {
      const auto entry = json::parse(line, nullptr, false);
      if (entry.is_discarded()) continue;  // a line still being written
      const int pid = entry.value("pid", 0);
      if (pid != 0 && std::find(result.pids.begin(), result.pids.end(), pid) == result.pids.end()) {
        result.pids.push_back(pid);
      }
      if (entry.contains("sayfa")) {
        json page = entry["sayfa"];
        page["pid"] = pid;
        page["saat"] = entry.value("saat", std::int64_t{0});
        result.pages.push_back(page);
      }
      if (entry.contains("oyun_durumu")) {
        result.game_status = {{"cevap", entry["oyun_durumu"]}, {"saat", entry["saat"]}};
      } else if (entry.contains("oyun_durumu_ret")) {
        result.game_status = {{"ret", entry["oyun_durumu_ret"]}, {"saat", entry["saat"]}};
      }
      if (entry.contains("olay")) result.events.push_back(entry["olay"]);
      if (entry.contains("kabuk_olay")) result.shell_events.push_back(entry["kabuk_olay"]);
      if (entry.contains("cagri") || entry.contains("komut")) result.command_times.push_back(entry);
      if (entry.contains("ekran")) result.screens.push_back(entry["ekran"]);
      if (entry.contains("yenilendi")) result.reloaded = true;
      if (entry.contains("komut")) {
        json command = entry;
        command.erase("saat");  // as the page got it: name, answer and process
        result.commands.push_back(std::move(command));
      } else if (entry.contains("hata")) {
        result.errors.push_back(entry["hata"].dump());
      }
    }
  }

  // The last process ended after the shell said it was installing: a restart is under way.
  static bool restarting(const Start& result) {
    return !result.shell_events.empty() &&
           result.shell_events.back().value("asama", "") == "kuruluyor" &&
           result.game_page() == nullptr;
  }
};

}  // namespace qm_e2e
