// The program's start-up in a real window under Xvfb: the launcher page in the fullscreen
// window "oyun", and the installed version's page under "/index.html" of the same origin.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/manifest/access_tables.h"
#include "app/startup/run.h"
#include "support/own_web_processes.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "webshell/plugin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What one loaded page reported.
struct PageReport {
  std::string path;
  std::string title;
  std::string text;
  bool fullscreen = false;
  std::string refused;  // answer of a call the command table refuses ("ok" if it ran)
  std::string own;      // answer of one of the program's own commands ("ok" if it ran)
  std::string granted;  // value of a granted framework call, "plugin:app|version"
  std::string opener;   // answer of the granted URL opener for an address outside its scope
  std::string lang;     // the page's language (<html lang>)
  json extra;           // what the page's own `qmProbeExtra` promise gave, or null
};

// A plugin whose page script reports every loaded page of the app's origin; the test decides
// where the page goes next, and ends the run when it has seen enough. A page may leave a promise
// in `window.qmProbeExtra`, whose value goes into its report.
class ProbePlugin final : public webshell::Plugin {
 public:
  ProbePlugin(std::vector<PageReport>& reports, std::vector<std::string> route)
      : reports_(reports), route_(std::move(route)) {}

  std::string_view name() const override { return "qmprobe"; }

  std::string page_script() const override {
    return R"js((() => {
      const K = window.__KABUK__;
      if (!K) return;
      const attempt = (name, args) => K.core.invoke(name, args).then(() => 'ok',
        (e) => (typeof e === 'string' ? e : (e && e.message) || String(e)));
      const report = () => Promise.all([
        attempt('plugin:window|close', {label: 'oyun'}), attempt('gpu_tercihi', {}),
        K.core.invoke('plugin:app|version', {}).then(String, (e) => 'refused: ' + String(e)),
        attempt('plugin:opener|open_url', {url: 'file:///etc/passwd'}),
        Promise.resolve(window.qmProbeExtra).then((v) => v === undefined ? null : v),
      ]).then(([refused, own, granted, opener, extra]) => K.core.invoke('plugin:qmprobe|loaded', {
        path: location.pathname, title: document.title,
        text: (document.body ? document.body.innerText : '').slice(0, 400), refused, own,
        granted, opener, lang: document.documentElement.lang, extra,
      })).then((next) => { if (next) location.href = next; });
      if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', report);
      } else {
        report();
      }
    })();)js";
  }

  bool handle(webshell::Request& request, std::string_view command) override {
    if (command != "loaded") return false;
    const auto& args = std::get<json>(request.payload);
    PageReport report;
    report.path = args.value("path", "");
    report.title = args.value("title", "");
    report.text = args.value("text", "");
    report.refused = args.value("refused", "");
    report.own = args.value("own", "");
    report.granted = args.value("granted", "");
    report.opener = args.value("opener", "");
    report.lang = args.value("lang", "");
    report.extra = args.value("extra", json());
    if (auto window = request.app.window("oyun")) {
      auto fullscreen = window->is_fullscreen();
      report.fullscreen = fullscreen.ok() && *fullscreen;
    }
    reports_.push_back(report);
    if (reports_.size() < route_.size()) {
      request.responder.resolve(route_[reports_.size()]);
    } else {
      request.responder.resolve(nullptr);
      request.app.exit(0);
    }
    return true;
  }

 private:
  std::vector<PageReport>& reports_;
  std::vector<std::string> route_;  // [0] is the start page; then where each report leads
};

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Runs the program's own start-up with the probe added; the data folder is `data_home`.
std::vector<PageReport> run_program(const fs::path& data_home, std::vector<std::string> route) {
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  // A runtime folder of its own: a run beside it with the same identifier would otherwise take
  // this launch as a second one, and this process would end with exit code 0 untested.
  static qm_test::TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  std::vector<PageReport> reports;
  auto startup = app::configure_application();
  startup.builder.plugin(std::make_unique<ProbePlugin>(reports, std::move(route)));
  startup.builder.keep_process();
  // The probe is the test's own command; every other call passes the program's own check.
  startup.builder.access_check(
      [check = app::make_access_check()](std::string_view key,
                                         const webshell::CallOrigin& origin) -> base::Result<void> {
        if (key == "plugin:qmprobe|loaded") return {};
        return check(key, origin);
      });
  // Ends a run whose page never reports, so a fault fails the test instead of hanging it.
  const guint limit = g_timeout_add_seconds(
      qm_test::patience().count(),
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the pages did not report in time";
        qm_test::exit_now(1);
      },
      nullptr);
  auto ran = startup.builder.run(std::move(startup.config));
  g_source_remove(limit);
  EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
  // WebKit's helpers may still write into the data folder for a moment: it goes after them.
  qm_test::await_webkit_helpers_gone();
  return reports;
}

bool is_launcher_page(const PageReport& report) { return report.title.starts_with("Quillmarrow"); }

// The language the launcher page shows by itself: the player's, when it is Turkish.
std::string launcher_language() {
  const std::string_view messages = std::setlocale(LC_MESSAGES, nullptr);
  return messages.starts_with("tr") ? "tr" : "en";
}

TEST(Startup, OpensTheLauncherPageFullscreen) {
  qm_test::TempDir data;
  auto reports = run_program(data.path(), {"/kabuk.html"});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path, "/kabuk.html");
  EXPECT_TRUE(is_launcher_page(reports[0])) << reports[0].title;
  EXPECT_EQ(reports[0].lang, launcher_language()) << reports[0].text;
  EXPECT_TRUE(reports[0].fullscreen);
  // The command table refuses closing the window in the page; the program's own commands
  // do not pass the table.
  EXPECT_EQ(reports[0].refused, "plugin:window|close not allowed. Command not found");
  EXPECT_EQ(reports[0].own, "ok");
  // A granted call runs; the URL opener's scope still refuses an address outside it.
  EXPECT_EQ(reports[0].granted, "1.0.20");
  EXPECT_EQ(reports[0].opener, "Not allowed to open url file:///etc/passwd");
  // The link handler's desktop entry carries the mark of the program's own entries.
  std::ifstream handler(data.path() / "applications" / "com.quillmarrow.game-handler.desktop");
  const std::string entry{std::istreambuf_iterator<char>(handler), {}};
  EXPECT_NE(entry.find("\nX-Quillmarrow-Id=com.quillmarrow.game\n"), std::string::npos) << entry;
}

TEST(Startup, ServesTheInstalledVersionUnderIndexHtml) {
  qm_test::TempDir data;
  const auto root = data.path() / "com.quillmarrow.game" / "oyun";
  write_file(root / ".etkin", "1.0.3\n");
  // The game's files as a player's install has them, endings in capitals too: each is served
  // with its content type, by ASCII rules also in the Turkish locale.
  write_file(root / "1.0.3" / "index.html",
             "<!doctype html><title>Surum 1.0.3</title><script>\n"
             "window.qmProbeExtra = Promise.all(['/img/LOGO.GIF', '/img/ICON.ICO', '/js/oyun.js']"
             ".map((p) => fetch(p).then((r) => p + ' ' + r.status + ' ' +"
             " r.headers.get('content-type'))));\n"
             "</script><body>oyun 1.0.3 burada</body>");
  write_file(root / "1.0.3" / "img" / "LOGO.GIF", "GIF89a");
  write_file(root / "1.0.3" / "img" / "ICON.ICO", "ico");
  write_file(root / "1.0.3" / "js" / "oyun.js", "export {};");
  auto reports = run_program(data.path(), {"/kabuk.html", "/index.html", "/kabuk.html"});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].path, "/kabuk.html");
  EXPECT_EQ(reports[1].path, "/index.html");
  EXPECT_EQ(reports[1].title, "Surum 1.0.3");
  EXPECT_EQ(reports[1].text, "oyun 1.0.3 burada");
  EXPECT_EQ(reports[1].extra, json::parse(R"(["/img/LOGO.GIF 200 image/gif",
      "/img/ICON.ICO 200 image/x-icon", "/js/oyun.js 200 text/javascript"])"));
  // The launcher page is still served while a version is.
  EXPECT_EQ(reports[2].path, "/kabuk.html");
  EXPECT_TRUE(is_launcher_page(reports[2])) << reports[2].title;
}

TEST(Startup, WithoutAVersionIndexHtmlIsTheLauncherPage) {
  qm_test::TempDir data;
  auto reports = run_program(data.path(), {"/kabuk.html", "/index.html"});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].path, "/index.html");
  EXPECT_TRUE(is_launcher_page(reports[1])) << reports[1].title;
}

}  // namespace
