// The program exactly as it starts for a player, plus one probe plugin, run as a process by
// program_probe_test.cpp. Every page of the app's origin reports what "davet_al" answers and
// each "qm-davet" it hears, with the startup id the window "oyun" carries; each report is one
// JSON line in $QM_PROBE_REPORT. Settings from the environment:
//   QM_PROBE_EXIT_AFTER=N    the program ends (exit 0) after N reports
//   QM_PROBE_PRESENCE=1      the page starts a "discord_durum" call at load and does not wait
//   QM_PROBE_CLOSE_WHEN=PATH the window "oyun" is closed, as by its user, once PATH exists
// A static object says on standard error when static destructors run: an exit must not run
// them while background work may still use process-wide objects.
#include <gdk/gdk.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/manifest/access_tables.h"
#include "app/startup/run.h"
#include "app/startup/setup_app.h"
#include "support/patience.h"
#include "webshell/app_state.h"
#include "webshell/native_window.h"
#include "webshell/plugin.h"

namespace {

using nlohmann::json;

struct StaticDestructorMarker {
  ~StaticDestructorMarker() { std::fputs("static destructors ran\n", stderr); }
} marker;

// Called with whether to start a presence call.
constexpr std::string_view kPageScript = R"js(((presence) => {
  const K = window.__KABUK__;
  if (!K) return;
  const tell = (report) => K.core.invoke('plugin:qmprobe|rapor', report);
  K.event.listen('qm-davet', (e) => tell({olay: e.payload})).then(() =>
    K.core.invoke('davet_al')).then((link) => tell({davet_al: link}));
  if (presence) K.core.invoke('discord_durum', {durum: {uygulama: '1234'}}).catch(() => {});
}))js";

GtkWindow* oyun_window(const webshell::AppHandle& app) {
  auto* window = webshell::find_window(*app.state(), "oyun");
  return window ? GTK_WINDOW(window->window) : nullptr;
}

// The "_NET_STARTUP_ID" the window carries; null when none.
json startup_id_of(GtkWindow* window) {
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!gdk) return nullptr;
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_STARTUP_ID"),
                        gdk_atom_intern_static_string("UTF8_STRING"), 0, 4096, FALSE, &type,
                        &format, &length, &data) ||
      !data) {
    return nullptr;
  }
  std::string id(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
  g_free(data);
  return id;
}

class ProbePlugin final : public webshell::Plugin {
 public:
  ProbePlugin(const char* report, int exit_after, bool presence)
      : out_(report, std::ios::app), exit_after_(exit_after), presence_(presence) {}

  std::string_view name() const override { return "qmprobe"; }
  std::string page_script() const override {
    return std::string(kPageScript) + (presence_ ? "(true);\n" : "(false);\n");
  }

  bool handle(webshell::Request& request, std::string_view command) override {
    if (command != "rapor") return false;
    const json* report = std::get_if<json>(&request.payload);
    if (!report) return false;
    json line = *report;
    line["startup_id"] = startup_id_of(oyun_window(request.app));
    out_ << line.dump() << '\n' << std::flush;
    request.responder.resolve(nullptr);
    if (++reports_ == exit_after_) request.app.exit(0);
    return true;
  }

 private:
  std::ofstream out_;
  int exit_after_;
  bool presence_;
  int reports_ = 0;
};

}  // namespace

int main() {
  const char* report = std::getenv("QM_PROBE_REPORT");
  if (!report) return 64;
  const char* exit_after = std::getenv("QM_PROBE_EXIT_AFTER");
  const char* presence = std::getenv("QM_PROBE_PRESENCE");

  auto startup = app::configure_application();
  startup.builder.plugin(std::make_unique<ProbePlugin>(
      report, exit_after ? std::atoi(exit_after) : -1, presence && *presence == '1'));
  startup.builder.access_check(
      [check = app::make_access_check()](std::string_view key,
                                         const webshell::CallOrigin& origin) -> base::Result<void> {
        if (key == "plugin:qmprobe|rapor") return {};
        return check(key, origin);
      });
  if (const char* close_when = std::getenv("QM_PROBE_CLOSE_WHEN")) {
    static std::string flag = close_when;
    static webshell::AppHandle* running = nullptr;
    startup.builder.setup([](webshell::AppHandle app) -> base::Result<void> {
      running = new webshell::AppHandle(app);
      g_timeout_add(
          50,
          [](gpointer) -> gboolean {
            if (!std::filesystem::exists(flag)) return G_SOURCE_CONTINUE;
            if (GtkWindow* window = oyun_window(*running)) gtk_window_close(window);
            return G_SOURCE_REMOVE;
          },
          nullptr);
      return app::setup_app(std::move(app));
    });
  }
  // Only keeps a probe the test lost from running on: the test's own waits are shorter.
  g_timeout_add_seconds(
      2 * qm_test::patience().count(),
      [](gpointer) -> gboolean {
        std::fputs("program_probe: not done in time\n", stderr);
        std::_Exit(3);
      },
      nullptr);
  auto ran = startup.builder.run(std::move(startup.config));
  std::fprintf(stderr, "program_probe: %s\n", ran.ok() ? "returned" : ran.error().c_str());
  return 1;
}
