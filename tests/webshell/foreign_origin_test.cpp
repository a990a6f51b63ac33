// Pages of any other origin get no bridge and can invoke nothing, even when
// they post to the shell's message handler directly.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "shell_harness.h"
#include "webshell/app_state.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// Serves the second scheme "other://" from a small map and records the query of
// "/report?..." pages; a report ends the run.
struct OtherOrigin {
  std::map<std::string, std::string> pages;
  std::optional<nlohmann::json> report;
  std::function<void()> on_page;  // after any page of it is served
  AppHandle app;

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto& self = *static_cast<OtherOrigin*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    if (path == "/report") {
      char* query = g_uri_unescape_string(uri.substr(uri.find('?') + 1).c_str(), nullptr);
      self.report = nlohmann::json::parse(query, nullptr, false);
      g_free(query);
      self.app.exit(0);
    }
    const auto it = self.pages.find(path);
    const std::string body = it == self.pages.end() ? std::string("<p>report</p>") : it->second;
    GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(body.c_str()), -1, g_free);
    webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
    g_object_unref(stream);
    if (self.on_page && it != self.pages.end()) self.on_page();
  }

  // Registers "other" on the app's web context; call from the setup hook.
  base::Result<void> install(AppHandle handle) {
    app = handle;
    return app.window("main")->with_webview([this](WebKitWebView* view) {
      webkit_web_context_register_uri_scheme(webkit_web_view_get_context(view), "other", serve,
                                             this, nullptr);
    });
  }
};

// What a foreign page tries: the bridge objects, and direct posts to the handler
// with no token and with the real one.
std::string probe_script(const std::string& token) {
  return R"js(
    const out = { bridge: typeof window.__KABUK__, ipc: typeof window.__KABUK_IPC__ };
    const handler = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.__kabuk_ipc;
    out.handler = typeof handler;
    const attempt = async (message) => {
      if (!handler) return 'no handler';
      try { return 'answered: ' + await handler.postMessage(JSON.stringify(message)); }
      catch (e) { return 'refused'; }
    };
    out.noToken = await attempt({ cmd: 'probe', args: {} });
    out.realToken = await attempt({ token: )js" +
         nlohmann::json(token).dump() + R"js(, cmd: 'probe', args: {} });
  )js";
}

TEST(ForeignOrigin, TopLevelPageGetsNoBridgeAndNoEvents) {
  OtherOrigin other;
  std::vector<std::string> calls;
  ShellOptions options;
  options.handler = [&](Request& request) {
    calls.push_back(request.name);
    request.responder.resolve("probe answered");
    return true;
  };
  options.setup = [&](AppHandle app) -> base::Result<void> {
    other.pages["/page.html"] = "<script>(async () => {" + probe_script(app.state()->bridge_token) +
                                R"js(
      // Whatever the shell would deliver to this page lands here.
      out.leaked = [];
      window.__KABUK_IPC__ = { deliver: (m) => out.leaked.push(m) };
      await new Promise((r) => setTimeout(r, 1500));
      location.href = 'other://localhost/report?' + encodeURIComponent(JSON.stringify(out));
    })();</script>)js";
    // Once the foreign page is in the window, emit the event the app page listened to.
    other.on_page = [app] {
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 500,
          [](gpointer d) -> gboolean {
            static_cast<AppHandle*>(d)->emit("secret", {{"token", "do not leak"}});
            return G_SOURCE_REMOVE;
          },
          new AppHandle(app), [](gpointer d) { delete static_cast<AppHandle*>(d); });
    };
    return other.install(app);
  };
  options.files["/index.html"] = R"(<script>
    window.__KABUK__.event.listen('secret', () => {}).then(() => {
      location.href = 'other://localhost/page.html';
    });
  </script>)";
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(other.report.has_value()) << run.failure;
  const auto& r = *other.report;
  EXPECT_EQ(r["bridge"], "undefined");
  EXPECT_EQ(r["ipc"], "undefined");
  EXPECT_EQ(r["noToken"], r["handler"] == "undefined" ? "no handler" : "refused");
  EXPECT_EQ(r["realToken"], r["handler"] == "undefined" ? "no handler" : "refused");
  EXPECT_EQ(r["leaked"], nlohmann::json::array());
  EXPECT_TRUE(calls.empty());
}

TEST(ForeignOrigin, FrameInsideAnAppPageCannotInvoke) {
  OtherOrigin other;
  std::vector<std::string> calls;
  ShellOptions options;
  options.handler = [&](Request& request) {
    calls.push_back(request.name);
    request.responder.resolve("probe answered");
    return true;
  };
  options.setup = [&](AppHandle app) -> base::Result<void> {
    // The frame cannot know the token; the top frame is of the app's origin,
    // so only the token stands between the frame and the commands.
    other.pages["/frame.html"] = "<script>(async () => {" + probe_script("guessed") + R"js(
      parent.postMessage(out, '*');
    })();</script>)js";
    return other.install(app);
  };
  options.files["/index.html"] = page_with(R"js(
    const fromFrame = new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(e.data));
    });
    const frame = document.createElement('iframe');
    frame.src = 'other://localhost/frame.html';
    document.body.appendChild(frame);
    result = { frame: await fromFrame, own: await K.core.invoke('own_call') };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& frame = run.result["frame"];
  EXPECT_EQ(frame["bridge"], "undefined");
  EXPECT_EQ(frame["noToken"], frame["handler"] == "undefined" ? "no handler" : "refused");
  EXPECT_EQ(frame["realToken"], frame["handler"] == "undefined" ? "no handler" : "refused");
  EXPECT_EQ(run.result["own"], "probe answered");
  EXPECT_EQ(calls, std::vector<std::string>{"own_call"});
}

}  // namespace
}  // namespace webshell
