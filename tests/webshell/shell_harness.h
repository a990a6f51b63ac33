// Test harness: runs a real application (GTK loop, WebKit web view, asset
// scheme, page bridge) with an in-memory asset provider, lets a page run, and
// hands its results back. Needs a display (run the test under Xvfb).
//
// A page reports by invoking "test_done" with {result: <any JSON>}; that ends
// the run. Usage:
//   ShellRun run = run_shell({.files = {{"/index.html", "<script>...</script>"}}});
//   ASSERT_TRUE(run.finished) << run.failure;
//   EXPECT_EQ(run.result["x"], 1);
#pragma once

#include <glib.h>
#include <stdlib.h>  // setenv

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "own_web_processes.h"
#include "patience.h"
#include "temp_dir.h"
#include "webshell/builder.h"

namespace webshell::testing {

// A provider over a key -> text map that records what it was asked.
class MapProvider : public AssetProvider {
 public:
  explicit MapProvider(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  void setup(AppHandle app) override {
    ++setup_calls;
    window_existed_at_setup = !app.window_labels().empty();
  }
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    {
      std::lock_guard lock(mutex_);
      lookups.emplace_back(key);
    }
    const auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<AssetEntry> list() const override {
    std::vector<AssetEntry> entries;
    for (const auto& [key, text] : files_) {
      entries.push_back({key, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}});
    }
    return entries;
  }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }

  int setup_calls = 0;
  bool window_existed_at_setup = false;
  mutable std::vector<std::string> lookups;

 private:
  std::map<std::string, std::string> files_;
  mutable std::mutex mutex_;
};

struct ShellOptions {
  std::map<std::string, std::string> files;
  // Serves instead of `files` when set (a provider of the test's own, e.g. one over a folder).
  std::unique_ptr<AssetProvider> provider;
  std::string start = "index.html";  // the window's start path
  std::string label = "main";
  bool fullscreen = false;
  bool devtools = false;
  std::optional<WindowIcon> icon;  // the app's default window icon
  std::string identifier = "com.example.webshell-test";
  // Where XDG_DATA_HOME points during the run; empty: a fresh temp folder.
  std::filesystem::path data_home;
  std::function<bool(Request&)> handler;  // the app's commands besides "test_done"
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::string, nlohmann::json> plugin_settings;
  std::function<base::Result<void>(AppHandle)> setup;
  // How long the whole run may take: the page's own waits each get qm_test::patience(), and
  // the run as a whole twice that, so that a page's wait names what it waited for.
  int timeout_ms = 2 * qm_test::patience_ms();
  std::optional<std::size_t> max_message_length;  // the app's limit; unset: the framework's
  // The page opened the web inspector: its web process belongs to WebKit's process-wide
  // inspector pool, which ends only with the process, so the run does not wait for WebKit's
  // helpers to end (they would not within any bound).
  bool opens_inspector = false;
};

struct ShellRun {
  bool finished = false;  // the page invoked "test_done"
  std::string failure;    // why not: time-out or a run error
  nlohmann::json result;  // the page's {result}
};

// Hands the provider to the config while the test keeps a pointer to it.
class BorrowedProvider : public AssetProvider {
 public:
  explicit BorrowedProvider(std::shared_ptr<MapProvider> inner) : inner_(std::move(inner)) {}
  void setup(AppHandle app) override { inner_->setup(app); }
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
    return inner_->lookup(key);
  }
  std::vector<AssetEntry> list() const override { return inner_->list(); }
  std::vector<std::string> page_hashes(std::string_view key) const override {
    return inner_->page_hashes(key);
  }

 private:
  std::shared_ptr<MapProvider> inner_;
};

inline ShellRun run_shell(ShellOptions options, std::shared_ptr<MapProvider>* provider = nullptr) {
  const bool opens_inspector = options.opens_inspector;
  std::optional<qm_test::TempDir> own_home;
  std::filesystem::path home = options.data_home;
  if (home.empty()) {
    own_home.emplace();
    home = own_home->path();
  }
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  auto map = std::make_shared<MapProvider>(std::move(options.files));
  if (provider) *provider = map;

  AppConfig config;
  config.product_name = "Webshell Test";
  config.version = "9.8.7";
  config.identifier = options.identifier;
  config.assets = options.provider
                      ? std::move(options.provider)
                      : std::unique_ptr<AssetProvider>(std::make_unique<BorrowedProvider>(map));
  config.plugin_settings = std::move(options.plugin_settings);
  config.default_window_icon = options.icon;
  if (options.max_message_length) config.max_message_length = *options.max_message_length;
  WindowConfig window;
  window.label = options.label;
  window.url = options.start;
  window.title = "webshell test";
  window.width = 640;
  window.height = 480;
  window.background = {5, 7, 12, 255};
  window.fullscreen = options.fullscreen;
  window.devtools = options.devtools;
  config.windows.push_back(window);

  auto run = std::make_shared<ShellRun>();
  auto timer = std::make_shared<guint>(0);
  auto handler = options.handler;
  Builder builder;
  builder.keep_process();
  for (auto& plugin : options.plugins) builder.plugin(std::move(plugin));
  builder.invoke_handler([run, handler](Request& request) {
    if (request.name == "test_done") {
      const auto& args = std::get<nlohmann::json>(request.payload);
      run->result = args.value("result", nlohmann::json());
      run->finished = true;
      request.responder.resolve(nullptr);
      request.app.exit(0);
      return true;
    }
    return handler && handler(request);
  });
  auto user_setup = options.setup;
  const int timeout_ms = options.timeout_ms;
  builder.setup([run, timer, user_setup, timeout_ms](AppHandle app) -> base::Result<void> {
    struct Timeout {
      std::shared_ptr<ShellRun> run;
      AppHandle app;
      std::shared_ptr<guint> timer;
    };
    *timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, timeout_ms,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Timeout*>(data);
          *t->timer = 0;
          t->run->failure = "the page did not report in time";
          t->app.exit(1);
          return G_SOURCE_REMOVE;
        },
        new Timeout{run, app, timer}, [](gpointer data) { delete static_cast<Timeout*>(data); });
    return user_setup ? user_setup(app) : base::Result<void>();
  });
  auto ran = builder.run(std::move(config));
  if (*timer != 0) g_source_remove(*timer);
  // WebKit's helpers may still write into the data folder for a moment: it goes after them.
  if (!opens_inspector) qm_test::await_webkit_helpers_gone();
  if (!ran && run->failure.empty()) run->failure = ran.error();
  return *run;
}

// Script for a test page: `patience` (ms), the tests' one bound for what must happen;
// `until(probe, what)`, which polls `probe` (sync or async) until it gives a truthy value and
// answers that, or throws "timed out waiting for <what>" after `patience`; and
// `reaches(probe, want)`, which answers `want` once `probe` gives it (compared as JSON), or
// what `probe` last gave after `patience`, for the test to show.
inline std::string page_waits() {
  return "const patience = " + std::to_string(qm_test::patience_ms()) + ";\n" + R"js(
const until = async (probe, what = 'the condition') => {
  const end = Date.now() + patience;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
  }
};
const reaches = async (probe, want) => {
  let got;
  try {
    return await until(async () => {
      got = await probe();
      return JSON.stringify(got) === JSON.stringify(want) && { got };
    }).then((found) => found.got);
  } catch (e) {
    return got;
  }
};
)js";
}

// A page whose script body runs as an async function with `K` bound to the
// bridge and page_waits() in scope; whatever it returns is reported, and a throw
// is reported as {error: text}.
inline std::string page_with(std::string_view async_body) {
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>\n";
  page += page_waits();
  page += "(async () => {\n  const K = window.__KABUK__;\n  let result;\n  try {\n";
  page += async_body;
  page +=
      "\n  } catch (e) { result = { error: String(e && e.message !== undefined ? e.message : e) }; "
      "}\n"
      "  window.__KABUK__.core.invoke('test_done', { result: result === undefined ? null : result "
      "});\n"
      "})();\n</script></body></html>";
  return page;
}

}  // namespace webshell::testing
