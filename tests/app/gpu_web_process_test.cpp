// The GPU preference as processes see it, under Xvfb: the web view's process runs with the
// variables that select the discrete GPU, and a browser opened from a page link (a stand-in
// registered as the desktop's https handler) starts without them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/gpu_preference.h"
#include "app/fake_switcheroo.h"
#include "temp_dir.h"
#include "webshell/plugins/opener.h"
#include "webshell/shell_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  // Read to the end of the stream and not by size, since files under /proc report a size of 0. A
  // process that has ended meanwhile gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The user's folders and the stand-in browser, in place before GLib first reads the folders
// (it keeps them for the process's life).
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    home_.emplace();
    const fs::path data = home_->path() / "data", config = home_->path() / "config";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const fs::path browser = home_->path() / "browser.sh";
    // The script writes its environment under a temporary name and then renames it within one
    // folder, so the waiting test sees either no file or a complete one.
    std::ofstream(browser) << "#!/bin/sh\nenv > \"" << env_file().string() << ".partial\" && mv \""
                           << env_file().string() << ".partial\" \"" << env_file().string()
                           << "\"\n";
    ::chmod(browser.c_str(), 0755);
    fs::create_directories(data / "applications");
    // This entry makes the script known as an application; mimeapps.list below makes it the
    // default for https links.
    std::ofstream(data / "applications" / "qm-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    fs::create_directories(config);
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=qm-test-browser.desktop\n";
  }
  void TearDown() override { home_.reset(); }

  static fs::path data_home() { return home_->path() / "data"; }
  static fs::path env_file() { return home_->path() / "browser-env"; }

 private:
  static inline std::optional<qm_test::TempDir> home_;
};

// The variable exists so that the registration runs during static initialisation, before any test;
// GoogleTest deletes the object.
const auto* const desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// The environment of every WebKit web process below this one, "NAME=value" each.
std::vector<std::vector<std::string>> web_process_environments() {
  // Filled for all processes before any is judged, because a parent may be listed after its child.
  std::map<pid_t, pid_t> parent_of;
  std::map<pid_t, std::string> name_of;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      const std::string stat = read_file("/proc/" + std::string(entry->d_name) + "/stat");
      // The name may itself hold spaces and parentheses, so it ends at the last closing one.
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      name_of[pid] = stat.substr(open + 1, close - open - 1);
      // Skips the closing parenthesis, a space, the one-letter state and a space: in "12 (sh) S 7"
      // the parenthesis is at index 6 and the parent's id starts at 10.
      parent_of[pid] = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    }
    closedir(proc);
  }
  std::vector<std::vector<std::string>> found;
  for (const auto& [pid, name] : name_of) {
    if (name != "WebKitWebProces") continue;  // the kernel keeps 15 bytes of the name
    bool ours = false;
    // Climbs from parent to parent until this process or the top is reached, so helpers in between
    // do not matter and other tests' web processes are left out. An unknown parent reads as 0 and
    // ends the climb.
    for (pid_t p = parent_of[pid]; p > 1 && !ours; p = parent_of[p]) ours = p == getpid();
    if (!ours) continue;
    const std::string raw = read_file("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    // Entries end in a NUL byte: for "A=1", NUL, "B=2", NUL the starts are 0 and 4, and 8 equals
    // the size and stops the loop.
    for (std::size_t at = 0; at < raw.size();) {
      const auto end = raw.find('\0', at);
      entries.push_back(raw.substr(at, end - at));
      at = end == std::string::npos ? raw.size() : end + 1;
    }
    found.push_back(std::move(entries));
  }
  return found;
}

bool holds(const std::vector<std::string>& environment, const std::string& entry) {
  return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

TEST(GpuPreferenceProcesses, TheWebProcessRunsOnTheDiscreteGpuAndABrowserDoesNot) {
  qm_test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // The second variable on the Radeon shows that the service's whole answer is passed on, not just
  // DRI_PRIME.
  qm_test::FakeSwitcheroo switcheroo(
      bus, {{"Intel", {"DRI_PRIME", "pci-0000_00_02_0"}, true, false},
            {"Radeon", {"DRI_PRIME", "pci-0000_03_00_0", "QM_TEST_GPU", "discrete"}, false, true}});
  ASSERT_EQ(switcheroo.problem(), "");
  unsetenv("DRI_PRIME");
  setenv("QM_TEST_USERS_OWN", "kept", 1);

  // As at start-up: before any web process exists.
  app::GpuEnvironmentSource source;
  source.bus_address = bus.address();
  app::apply_gpu_preference(source);

  std::vector<std::vector<std::string>> web;
  webshell::testing::ShellOptions options;
  options.data_home = Desktop::data_home();
  options.plugins.push_back(webshell::make_opener_plugin());
  // Runs while the page waits for its answer, so the web process that called is still alive when
  // /proc is read.
  options.handler = [&web](webshell::Request& request) {
    if (request.name != "web_env") return false;
    web = web_process_environments();
    request.responder.resolve(nullptr);
    return true;
  };
  options.files = {{"/index.html", webshell::testing::page_with(R"(
    await K.core.invoke('web_env');
    await K.core.invoke('plugin:opener|open_url', { url: 'https://example.invalid/davet' });
    result = true;
  )")}};
  const auto run = webshell::testing::run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  ASSERT_EQ(run.result, true) << run.result;

  // Without this the loop below would pass with nothing checked.
  ASSERT_FALSE(web.empty()) << "no web process found";
  for (const auto& environment : web) {
    EXPECT_TRUE(holds(environment, "DRI_PRIME=pci-0000_03_00_0"));
    EXPECT_TRUE(holds(environment, "QM_TEST_GPU=discrete"));
  }

  // The page's call can return before the script has run, so its file is awaited up to a limit.
  const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
  while (!fs::exists(Desktop::env_file()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  const std::string browser = read_file(Desktop::env_file());
  ASSERT_FALSE(browser.empty()) << "the stand-in browser never started";
  EXPECT_EQ(browser.find("DRI_PRIME="), std::string::npos) << browser;
  EXPECT_EQ(browser.find("QM_TEST_GPU="), std::string::npos) << browser;
  // Shows that the browser did inherit the environment; the line break makes the match cover the
  // whole value.
  EXPECT_NE(browser.find("QM_TEST_USERS_OWN=kept\n"), std::string::npos) << browser;
}

}  // namespace
