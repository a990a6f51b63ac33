// The app's media elements are pointed at the media server in the app's pages and frames only: a
// remote frame inside them keeps the engine's own media elements (the page script, which holds
// the server's secret prefix, is not given to it).
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "shell_harness.h"
#include "test_server.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// Whether the frame's media elements are pointed at the media server, and whether the `src`
// property is still the engine's own.
constexpr const char* kProbe = R"js((() => {
  const get = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src').get;
  const audio = document.createElement('audio');
  audio.preload = 'none';
  audio.src = 'x.mp3';
  return { mapped: audio.outerHTML.includes('127.0.0.1'),
           native: Function.prototype.toString.call(get).includes('[native code]') };
})())js";

TEST(MediaFrames, OnlyFramesOfTheAppsOriginGetTheMediaScript) {
  qm_test::TestServer server;
  const std::string report =
      std::string("<script>parent.postMessage(") + kProbe + ", '*');</script>";
  server.put_file("frame.html", report);
  ShellOptions options;
  options.files["/inner.html"] = report;
  options.setup = [&](AppHandle app) {
    return app.window("main")->with_webview([&](WebKitWebView* view) {
      GTlsCertificate* certificate =
          g_tls_certificate_new_from_file(server.ca().server_cert().c_str(), nullptr);
      ASSERT_TRUE(certificate);
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                        certificate, "127.0.0.1");
      g_object_unref(certificate);
    });
  };
  options.files["/index.html"] =
      page_with("const REMOTE = " + nlohmann::json(server.base_url() + "/frame.html").dump() +
                ";\nconst PROBE = () => " + kProbe + ";\n" + R"js(
    const frameReport = (src) => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      window.addEventListener('message', (e) => {
        if (e.source === frame.contentWindow) resolve(e.data);
      });
      frame.src = src;
      document.body.appendChild(frame);
    });
    result = { top: PROBE(), app: await frameReport('inner.html'),
               remote: await frameReport(REMOTE) };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const nlohmann::json pointed = {{"mapped", true}, {"native", false}};
  EXPECT_EQ(run.result["top"], pointed);
  EXPECT_EQ(run.result["app"], pointed);
  EXPECT_EQ(run.result["remote"], (nlohmann::json{{"mapped", false}, {"native", true}}));
}

}  // namespace
}  // namespace webshell
