// The launcher page's layout in the program's own web view (WebKitGTK, the engine players run),
// with the cases and checks of the layout test in headless Chromium (tests/page/yerlesim-ortak.js):
// in each state, in both languages and at each window size, every button lies inside the window
// and on top, nothing overlaps, no word is broken, and no text is smaller than the size allows.
// The program's window is resized through the sizes as a player would drag it. Set
// QM_YERLESIM_EKRAN to a folder to keep a screenshot of each case.
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/manifest/access_tables.h"
#include "app/startup/run.h"
#include "support/own_web_processes.h"
#include "support/patience.h"
#include "support/temp_dir.h"
#include "webshell/plugin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// How long a step may take: a page load, a state's preparation, a resize. The tests' one bound
// for a wait on something that must happen.
constexpr auto kPatience = qm_test::patience();

// Ends the run when the page never tells it is there; removed once it has.
guint start_limit = 0;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs in the launcher page before its own script and defines YERLESIM there. The first load runs
// no flow of its own (no bridge: the demo) and tells the test it is there; a load with
// "?yerlesim=<case>&dil=<language>" gets that case's surroundings: the browser's language and
// user agent, the connection, the status poll's answer, and the shell bridge as the page tests
// play it.
std::string cases_script() {
  const fs::path page_tests = fs::path(QM_SOURCE_DIR) / "tests" / "page";
  const std::string start =
      "(() => {\n"
      "if (location.protocol !== 'app:' || location.pathname !== '/kabuk.html') return;\n"
      "const q = new URLSearchParams(location.search);\n";
  return start + read_file(page_tests / "sahte-kopru.js") + "\n" +
         read_file(page_tests / "yerlesim-ortak.js") + R"js(
if (!q.has('yerlesim')) {
  const shell = window.__KABUK__ && window.__KABUK__.core;
  delete window.__KABUK__;
  if (shell) shell.invoke('plugin:qmlayout|ready');
  return;
}
const secenek = YERLESIM.DURUMLAR[Number(q.get('yerlesim'))].secenek;
const dil = q.get('dil');
Object.defineProperty(navigator, 'language', { configurable: true, get: () => dil });
Object.defineProperty(navigator, 'languages', { configurable: true, get: () => [dil] });
if (secenek.android) {
  const android = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile Safari/605.1.15';
  Object.defineProperty(navigator, 'userAgent', { configurable: true, get: () => android });
}
if (secenek.baglanti) sahteBaglanti(secenek.baglanti);
if (secenek.sunucuDurumu) sahteSunucu(secenek.sunucuDurumu);
if (secenek.kopru === null) {
  delete window.__KABUK__;
} else {
  sahteKopru(secenek.kopru || {});
}
})();)js";
}

// Runs `body` (the body of an async function of `args`) in the page and waits for its value.
struct PageCall {
  bool ok = false;
  json value;         // when ok
  std::string error;  // otherwise
};

PageCall call_page(WebKitWebView* view, const std::string& body,
                   const json& args = json::object()) {
  struct Wait {
    bool done = false;
    PageCall call;
  } wait;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // Arguments travel as JSON text, read back in the page.
  g_variant_builder_add(&builder, "{sv}", "argumanlar", g_variant_new_string(args.dump().c_str()));
  const std::string wrapped = "const a = JSON.parse(argumanlar);\n" + body;
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& wait = *static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          wait.call.error = error ? error->message : "no value";
          g_clear_error(&error);
        } else {
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          wait.call.ok = true;
          wait.call.value = text ? json::parse(text, nullptr, false) : json();
          g_free(text);
          g_object_unref(value);
        }
        wait.done = true;
      },
      &wait);
  const auto end = Clock::now() + kPatience;
  while (!wait.done && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  if (!wait.done) {
    // The call still holds `wait`: it must not outlive this frame.
    ADD_FAILURE() << "the page did not answer " << qm_test::within_patience() << ": " << body;
    qm_test::exit_now(1);
  }
  return wait.call;
}

// Asks the page until `test` (a JS expression) holds; false when it never did.
bool page_until(WebKitWebView* view, const std::string& test, const json& args = json::object()) {
  const auto end = Clock::now() + kPatience;
  while (Clock::now() < end) {
    const auto call = call_page(view, "return !!(" + test + ");", args);
    if (call.ok && call.value == true) return true;
    // A short pause, spent in the loop.
    bool paused = false;
    g_timeout_add(
        20,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &paused);
    while (!paused) g_main_context_iteration(nullptr, TRUE);
  }
  return false;
}

// Loads `uri` and waits until the load has finished; false when it failed or never finished.
// Scripts are run only in a page that is done loading: one sent while a page is being replaced
// may never be answered.
bool load(WebKitWebView* view, const std::string& uri) {
  struct Wait {
    bool done = false;
    bool failed = false;
  } wait;
  const gulong finished = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<Wait*>(data)->done = true;
      }),
      &wait);
  const gulong failed = g_signal_connect(
      view, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) -> gboolean {
        static_cast<Wait*>(data)->failed = true;
        return FALSE;
      }),
      &wait);
  webkit_web_view_load_uri(view, uri.c_str());
  const auto end = Clock::now() + kPatience;
  while (!wait.done && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(view, finished);
  g_signal_handler_disconnect(view, failed);
  return wait.done && !wait.failed;
}

void save_screenshot(WebKitWebView* view, const fs::path& file) {
  struct Wait {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } wait;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& wait = *static_cast<Wait*>(data);
        wait.surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        wait.done = true;
      },
      &wait);
  const auto end = Clock::now() + kPatience;
  while (!wait.done && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  if (!wait.done) {
    // The snapshot still holds `wait`: it must not outlive this frame.
    ADD_FAILURE() << "no screenshot " << qm_test::within_patience() << ": " << file;
    qm_test::exit_now(1);
  }
  if (wait.surface) {
    cairo_surface_write_to_png(wait.surface, file.c_str());
    cairo_surface_destroy(wait.surface);
  }
}

struct Case {
  int index;
  std::string name;
};

// How many layouts were to be checked, and how many were: a run that ends early checks fewer.
struct Tally {
  std::size_t planned = 0;
  std::size_t checked = 0;
};
Tally tally;

// Every case at every size, in the program's window.
void lay_out_every_case(webshell::AppHandle app) {
  WebKitWebView* view = nullptr;
  auto found = app.window("oyun")->with_webview([&](WebKitWebView* v) { view = v; });
  ASSERT_TRUE(found.ok()) << found.error();
  // The first load, which told the test it is there, ends first.
  const auto end = Clock::now() + kPatience;
  while (webkit_web_view_is_loading(view) && Clock::now() < end) {
    g_main_context_iteration(nullptr, TRUE);
  }
  const auto shared = call_page(view,
                                "return {sizes: YERLESIM.BOYUTLAR, languages: YERLESIM.DILLER, "
                                "cases: YERLESIM.DURUMLAR.map((d) => d.ad)};");
  ASSERT_TRUE(shared.ok) << shared.error;
  const json& sizes = shared.value["sizes"];
  const json& languages = shared.value["languages"];
  std::vector<Case> cases;
  for (const auto& name : shared.value["cases"]) {
    cases.push_back({static_cast<int>(cases.size()), name.get<std::string>()});
  }
  EXPECT_EQ(cases.size(), 6u);
  tally.planned = cases.size() * languages.size() * sizes.size();
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  const char* screenshots = std::getenv("QM_YERLESIM_EKRAN");
  if (screenshots) fs::create_directories(screenshots);

  // Animations off, as the Chromium test asks for reduced motion: a turning ring's box changes.
  const auto motion =
      call_page(view, "return matchMedia('(prefers-reduced-motion: reduce)').matches;");
  EXPECT_EQ(motion.value, true) << "the web view does not prefer reduced motion";

  for (const auto& c : cases) {
    for (const auto& language : languages) {
      const std::string dil = language.get<std::string>();
      SCOPED_TRACE(c.name + ", " + dil);
      const std::string query = "?yerlesim=" + std::to_string(c.index) + "&dil=" + dil;
      // Each case starts at the smallest size, as in the Chromium test.
      gtk_window_resize(window, sizes[0][0].get<int>(), sizes[0][1].get<int>());
      ASSERT_TRUE(load(view, "app://localhost/kabuk.html" + query)) << "the page did not load";
      const auto ready =
          call_page(view, "await YERLESIM.hazirla(a.i); return true;", {{"i", c.index}});
      ASSERT_TRUE(ready.ok) << "the state was not reached: " << ready.error;
      for (const auto& size : sizes) {
        const int width = size[0], height = size[1], smallest = size[2];
        const std::string named = std::to_string(width) + "x" + std::to_string(height);
        gtk_window_resize(window, width, height);
        ASSERT_TRUE(page_until(view, "innerWidth === a.w && innerHeight === a.h",
                               {{"w", width}, {"h", height}}))
            << "the window did not take the size " << named;
        const auto checked =
            call_page(view, "await document.fonts.ready; return YERLESIM.hatalar();");
        ASSERT_TRUE(checked.ok) << checked.error;
        if (screenshots) {
          // Named as the Chromium test names its own, to lay the two side by side.
          std::string file;
          for (const char ch : c.name) {
            if (ch >= 'a' && ch <= 'z') {
              file += ch;
            } else if (file.empty() || file.back() != '-') {
              file += '-';
            }
          }
          save_screenshot(view, fs::path(screenshots) / (file + "-" + dil + "-" + named + ".png"));
        }
        ++tally.checked;
        EXPECT_EQ(checked.value["hatalar"], json::array()) << named;
        EXPECT_GE(checked.value["enKucuk"].get<double>(), smallest)
            << named << ": the smallest text is below " << smallest << " px";
      }
    }
  }
}

// Starts the cases once the launcher page has told it is there.
class LayoutCases final : public webshell::Plugin {
 public:
  explicit LayoutCases(void (*run)(webshell::AppHandle)) : run_(run) {}
  std::string_view name() const override { return "qmlayout"; }
  std::string page_script() const override { return cases_script(); }
  bool handle(webshell::Request& request, std::string_view command) override {
    if (command != "ready") return false;
    request.responder.resolve(nullptr);
    if (started_) return true;
    started_ = true;
    if (start_limit) g_source_remove(std::exchange(start_limit, 0));
    // From the loop, outside this request: the cases wait for the page's answers in it.
    auto* job = new std::function<void()>([run = run_, app = request.app] {
      run(app);
      app.exit(0);
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
  }

 private:
  void (*run_)(webshell::AppHandle);
  bool started_ = false;
};

TEST(LauncherLayout, EveryCaseInTheProgramsWebView) {
  for (const char* shared : {"sahte-kopru.js", "yerlesim-ortak.js"}) {
    ASSERT_FALSE(read_file(fs::path(QM_SOURCE_DIR) / "tests" / "page" / shared).empty()) << shared;
  }
  qm_test::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // Reduced motion, as the Chromium test asks for it: WebKitGTK reads GTK's animation setting.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);

  auto startup = app::configure_application();
  startup.builder.plugin(std::make_unique<LayoutCases>(lay_out_every_case));
  startup.builder.keep_process();
  startup.builder.access_check(
      [check = app::make_access_check()](std::string_view key,
                                         const webshell::CallOrigin& origin) -> base::Result<void> {
        if (key == "plugin:qmlayout|ready") return {};
        return check(key, origin);
      });
  // Each step of the cases has its own bound; this one is for the page's first word.
  start_limit = g_timeout_add_seconds(
      kPatience.count(),
      [](gpointer) -> gboolean {
        ADD_FAILURE() << "the launcher page did not start " << qm_test::within_patience();
        qm_test::exit_now(1);
      },
      nullptr);
  auto ran = startup.builder.run(std::move(startup.config));
  if (start_limit) g_source_remove(std::exchange(start_limit, 0));
  // WebKit's helpers may still write into the data folder for a moment: it goes after them.
  qm_test::await_webkit_helpers_gone();
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(tally.planned, 72u);
  EXPECT_EQ(tally.checked, tally.planned);
}

}  // namespace
