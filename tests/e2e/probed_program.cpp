// The program exactly as it starts for a player, plus one probe plugin: every page of the app's
// origin tells the probe what it shows, and the launcher page forwards its "oyun-ilerleme"
// events. Each report is one JSON line in the file named by the first argument. The program
// ends by itself once the game's page is up (exit 0), once the launcher page shows its error
// state (exit 2), or when neither happens in time (exit 3).
//
//   quillmarrow_probed REPORT_FILE [SECONDS]
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/manifest/access_tables.h"
#include "app/startup/run.h"
#include "webshell/plugin.h"

namespace {

using nlohmann::json;

// What the page script sends: {"sayfa": {...}} once per loaded page, {"olay": payload} for each
// progress event, {"hata": text} when the launcher page enters its error state. The game page
// is recognised by its version element, which the launcher page does not have.
constexpr std::string_view kPageScript = R"js((() => {
  const K = window.__KABUK__;
  if (!K) return;
  const tell = (report) => K.core.invoke('plugin:qmprobe|rapor', report);
  if (location.pathname === '/kabuk.html' || location.pathname === '/index.html') {
    K.event.listen('oyun-ilerleme', (e) => tell({olay: e.payload})).catch(() => {});
  }
  const page = () => {
    const version = document.getElementById('oyun-surumu');
    tell({sayfa: {
      yol: location.pathname, baslik: document.title,
      oyun_surumu: version ? version.textContent : null,
    }});
    if (version) return;
    const watch = setInterval(() => {
      if (!document.body || !document.body.classList.contains('is-hata')) return;
      clearInterval(watch);
      const text = document.getElementById('hata');
      tell({hata: text ? text.textContent : ''});
    }, 250);
  };
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', page);
  } else {
    page();
  }
})();)js";

class ProbePlugin final : public webshell::Plugin {
 public:
  explicit ProbePlugin(const char* report_file) : out_(report_file, std::ios::app) {}

  std::string_view name() const override { return "qmprobe"; }
  std::string page_script() const override { return std::string(kPageScript); }

  bool handle(webshell::Request& request, std::string_view command) override {
    if (command != "rapor") return false;
    const json* report = std::get_if<json>(&request.payload);
    if (report == nullptr) return false;
    out_ << report->dump() << '\n' << std::flush;
    request.responder.resolve(nullptr);
    if (report->contains("hata")) {
      request.app.exit(2);
    } else if (const auto page = report->find("sayfa");
               page != report->end() && !(*page)["oyun_surumu"].is_null()) {
      request.app.exit(0);
    }
    return true;
  }

 private:
  std::ofstream out_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REPORT_FILE [SECONDS]\n", argv[0]);
    return 64;
  }
  const unsigned seconds = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 300;

  auto startup = app::configure_application();
  startup.builder.plugin(std::make_unique<ProbePlugin>(argv[1]));
  // The probe's own command is the only one added to what the program allows.
  startup.builder.access_check(
      [check = app::make_access_check()](std::string_view key,
                                         const webshell::CallOrigin& origin) -> base::Result<void> {
        if (key == "plugin:qmprobe|rapor") return {};
        return check(key, origin);
      });
  g_timeout_add_seconds(
      seconds,
      [](gpointer) -> gboolean {
        std::fputs("quillmarrow_probed: neither the game nor an error came up in time\n", stderr);
        std::_Exit(3);
      },
      nullptr);
  // Returns only when the application could not be built; otherwise the process ends with the
  // code given to exit().
  auto ran = startup.builder.run(std::move(startup.config));
  std::fprintf(stderr, "quillmarrow_probed: %s\n", ran.ok() ? "ended" : ran.error().c_str());
  return 1;
}
