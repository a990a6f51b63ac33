// The program exactly as it starts for a player, plus one probe plugin: every page of the app's
// origin tells the probe what it shows and which version the page's bridge reports, the
// launcher page forwards its "oyun-ilerleme" events, and the probe records each
// "kabuk-ilerleme" event as it is sent. Each report is one JSON line, carrying the reporting
// process's id and the moment it was written (the system's monotonic clock, in ms), in the
// file named by the first argument; a process that the program restarts into (same arguments)
// appends to the same file. The program ends by itself once the game's page is up (exit 0),
// once the launcher page shows its error state (exit 2), or when neither happens in time
// (exit 3). With QM_PROBE_OYUN_DURUMU set, the game's page first asks "oyun_durumu" as a game
// does and reports the answer, and the program ends after that report.
//
// With QM_PROBE_RELOAD=1 in its environment, the launcher page reloads itself once, at the
// first download progress it gets (as a player's F5 would), and afterwards tells what its
// screen shows at each progress event ({"ekran": {"asama", "yuzde"}}).
//
//   quillmarrow_probed REPORT_FILE [SECONDS]
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/manifest/access_tables.h"
#include "app/startup/run.h"
#include "webshell/plugin.h"

namespace {

using nlohmann::json;

// What the page script sends: {"sayfa": {...}} once per loaded page, {"olay": payload} for each
// "oyun-ilerleme" event, {"cagri": name} for each call of a shell-update command or of
// "oyun_durumu" and {"komut": name, "cevap": value} or {"komut": name, "ret": text} for its
// answer, {"hata": text} when the launcher page enters its error state, {"oyun_durumu": answer}
// or {"oyun_durumu_ret": text} for the game page's status command when asked for. The game page is
// recognised by its version element, which the launcher page lacks.
constexpr std::string_view kPageScript = R"js((() => {
  const K = window.__KABUK__;
  if (!K) return;
  const invoke = K.core.invoke;
  const tell = (report) => invoke('plugin:qmprobe|rapor', report);
  // The calls of these commands and their answers, as the pages get them.
  const watched = ['kabuk_denetle', 'kabuk_guncelle', 'oyun_durumu'];
  K.core = Object.freeze({
    invoke: (command, args, options) => {
      if (watched.includes(command)) tell({cagri: command});
      const answer = invoke(command, args, options);
      if (watched.includes(command)) {
        answer.then((value) => tell({komut: command, cevap: value === undefined ? null : value}),
                    (e) => tell({komut: command, ret: String(e && e.message !== undefined ? e.message : e)}));
      }
      return answer;
    },
  });
  if (location.pathname === '/kabuk.html' || location.pathname === '/index.html') {
    K.event.listen('oyun-ilerleme', (e) => tell({olay: e.payload})).catch(() => {});
  }
  if (location.pathname === '/kabuk.html') {
    // The probe answers true to the first "yenile" only, and only with QM_PROBE_RELOAD set.
    // The screen is read once the page's own listener has drawn the event, and only when no
    // later event (the unpack's first, on a busy machine) has drawn over it by then.
    let reloaded = false;
    let seen = 0;
    K.event.listen('oyun-ilerleme', (e) => {
      const number = ++seen;
      if (!e.payload || e.payload.asama !== 'indiriliyor') return;
      if (reloaded) {
        setTimeout(() => {
          if (number !== seen) return;
          const text = (id) => (document.getElementById(id) || {}).textContent || '';
          tell({ekran: {asama: text('asama'), yuzde: text('yuzde')}});
        }, 0);
        return;
      }
      reloaded = true;
      invoke('plugin:qmprobe|yenile').then((now) => { if (now) location.reload(); }, () => {});
    }).catch(() => {});
  }
  const page = async () => {
    const version = document.getElementById('oyun-surumu');
    let surum = null;
    try { surum = await K.app.getVersion(); } catch (e) { surum = 'hata: ' + e; }
    tell({sayfa: {
      yol: location.pathname, baslik: document.title, surum,
      oyun_surumu: version ? version.textContent : null,
    }});
    if (version) {
      if (ASK_STATUS) {
        K.core.invoke('oyun_durumu').then((d) => tell({oyun_durumu: d}),
                                          (e) => tell({oyun_durumu_ret: String(e)}));
      }
      return;
    }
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
  ProbePlugin(const char* report_file, bool ask_status)
      : ask_status_(ask_status), out_(report_file, std::ios::app) {}

  std::string_view name() const override { return "qmprobe"; }
  std::string page_script() const override {
    return std::string("{\nconst ASK_STATUS = ") + (ask_status_ ? "true" : "false") + ";\n" +
           std::string(kPageScript) + "\n}";
  }

  // The shell's progress is recorded where it is sent: the last event comes right before the
  // restart, when the page may no longer get to pass it on.
  base::Result<void> on_build(webshell::AppHandle app) override {
    app.listen("kabuk-ilerleme", [this](const nlohmann::ordered_json& payload) {
      write({{"kabuk_olay", payload}});
    });
    return {};
  }

  bool handle(webshell::Request& request, std::string_view command) override {
    if (command == "yenile") {
      const bool now = reload_ && !reload_done_.exchange(true);
      if (now) write({{"yenilendi", true}});
      request.responder.resolve(now);
      return true;
    }
    if (command != "rapor") return false;
    const json* report = std::get_if<json>(&request.payload);
    if (report == nullptr) return false;
    write(*report);
    request.responder.resolve(nullptr);
    if (report->contains("hata")) {
      request.app.exit(2);
    } else if (report->contains("oyun_durumu") || report->contains("oyun_durumu_ret")) {
      request.app.exit(0);
    } else if (const auto page = report->find("sayfa");
               page != report->end() && !(*page)["oyun_surumu"].is_null() && !ask_status_) {
      request.app.exit(0);
    }
    return true;
  }

 private:
  void write(json report) {
    report["pid"] = ::getpid();
    report["saat"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    std::lock_guard lock(mutex_);
    out_ << report.dump() << '\n' << std::flush;
  }

  const bool ask_status_;
  std::mutex mutex_;
  std::ofstream out_;
  const bool reload_ = std::getenv("QM_PROBE_RELOAD") != nullptr;
  std::atomic<bool> reload_done_{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REPORT_FILE [SECONDS]\n", argv[0]);
    return 64;
  }
  const unsigned seconds = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 300;

  auto startup = app::configure_application();
  startup.builder.plugin(
      std::make_unique<ProbePlugin>(argv[1], std::getenv("QM_PROBE_OYUN_DURUMU") != nullptr));
  // The probe's own command is the only one added to what the program allows.
  startup.builder.access_check(
      [check = app::make_access_check()](std::string_view key,
                                         const webshell::CallOrigin& origin) -> base::Result<void> {
        if (key == "plugin:qmprobe|rapor" || key == "plugin:qmprobe|yenile") return {};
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
