// The setup hook in a real window under Xvfb: the crash watchdog it puts on "oyun" reloads the
// page after its web process is lost, and the tidy-up runs whether or not "oyun" exists.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app/startup/cokme.h"
#include "app/startup/setup_app.h"
#include "app/startup/tidy_install.h"
#include "base/log.h"
#include "own_web_processes.h"
#include "webshell/shell_harness.h"

namespace {

namespace fs = std::filesystem;
using webshell::testing::page_with;
using webshell::testing::run_shell;

using qm_test::own_web_processes;

struct RecordSink {
  RecordSink() {
    base::log::set_sink([this](const base::log::Record& record) {
      std::lock_guard lock(mutex);
      if (record.target == app::crash_log_target) texts.emplace_back(record.text);
    });
  }
  ~RecordSink() { base::log::set_sink({}); }
  std::mutex mutex;
  std::vector<std::string> texts;
};

TEST(SetupAppPage, LostWebProcessReloadsThePageEveryTime) {
  RecordSink sink;
  int loads = 0;
  std::string kill_failure;
  webshell::testing::ShellOptions options;
  options.label = "oyun";
  options.setup = app::setup_app;
  // Every load of the page reports; the first web process is killed outright (a crash), the
  // second is ended through WebKit's own call. Each loss must bring the page back.
  options.files = {{"/index.html", page_with(R"js(
    const n = await K.core.invoke('loaded');
    if (n < 3) await new Promise(() => {});
    result = n;
  )js")}};
  options.handler = [&](webshell::Request& request) {
    if (request.name != "loaded") return false;
    ++loads;
    request.responder.resolve(loads);
    if (loads == 1) {
      // A spare process WebKit may keep warm goes too; the page's own is among them.
      const auto processes = own_web_processes();
      if (processes.empty()) {
        kill_failure = "no web process of this process found";
        request.app.exit(1);
      }
      for (const pid_t pid : processes) kill(pid, SIGKILL);
    } else if (loads == 2) {
      // After the answer went out, from the loop: ending it inside the page's own call would
      // race the answer.
      auto window = request.app.window("oyun");
      g_idle_add(
          [](gpointer data) -> gboolean {
            auto* handle = static_cast<webshell::WindowHandle*>(data);
            (void)handle->with_webview(
                [](WebKitWebView* webview) { webkit_web_view_terminate_web_process(webview); });
            delete handle;
            return G_SOURCE_REMOVE;
          },
          new webshell::WindowHandle(*window));
    }
    return true;
  };
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(kill_failure.empty()) << kill_failure;
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result, 3);
  EXPECT_EQ(loads, 3);
  std::lock_guard lock(sink.mutex);
  EXPECT_EQ(sink.texts, std::vector<std::string>(2, std::string(app::render_exit_record)));
}

TEST(SetupAppPage, WithoutOyunTheTidyUpStillRuns) {
  qm_test::TempDir data;
  const fs::path entry = data.path() / "applications" / app::installer_entry_name;
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Quillmarrow\n"
                          "X-Quillmarrow-Id=com.quillmarrow.game\n";

  webshell::testing::ShellOptions options;
  options.label = "main";
  options.data_home = data.path();
  options.setup = app::setup_app;
  // The tidy-up runs on a thread of its own; the page asks until it has seen the new name.
  options.files = {{"/index.html", page_with(R"js(
    while (!(await K.core.invoke('tidied'))) await new Promise((r) => setTimeout(r, 50));
    result = true;
  )js")}};
  options.handler = [&](webshell::Request& request) {
    if (request.name != "tidied") return false;
    std::ifstream in(entry);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    request.responder.resolve(text.find("\nName=Quillmarrow - Darid EDU\n") != std::string::npos);
    return true;
  };
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result, true);
}

}  // namespace
