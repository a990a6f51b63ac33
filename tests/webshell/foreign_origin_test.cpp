// Pages of any other origin get no bridge and can invoke nothing, even when they post to the
// shell's message handler directly. Such a page is only ever a frame of an app page: the
// window itself never shows one (see navigation_test.cpp).
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "shell_harness.h"
#include "test_server.h"
#include "webshell/app_state.h"
#include "webshell/bridge/message_channel.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// What a foreign page tries: the bridge objects, and direct posts to the handler: a message as
// the bridge would send it with a guessed token, one without any, and one that is no text.
std::string probe_script(const std::string& token) {
  return R"js(
    const out = { bridge: typeof window.__KABUK__, ipc: typeof window.__KABUK_IPC__ };
    const handler = window.webkit && window.webkit.messageHandlers &&
        window.webkit.messageHandlers.__kabuk_ipc;
    out.handler = typeof handler;
    const attempt = async (message) => {
      if (!handler) return 'no handler';
      try { return 'answered: ' + await handler.postMessage(message); }
      catch (e) { return 'refused: ' + (e && e.message !== undefined ? e.message : e); }
    };
    out.guessed = await attempt()js" +
         nlohmann::json(token).dump() + R"js( + '\n{"cmd":"probe","args":{}}');
    out.noToken = await attempt('{"cmd":"probe","args":{}}');
    out.notText = await attempt({ cmd: 'probe' });
  )js";
}

TEST(ForeignOrigin, FrameInsideAnAppPageCannotInvoke) {
  // The frame never runs the bridge, so it cannot know the token; the top frame is of the app's
  // origin, so the message is refused for its frame. A frame of the app's own origin in the
  // same page has the bridge and is answered.
  qm_test::TestServer server;
  server.put_file("frame.html", "<script>(async () => {" + probe_script("guessed") + R"js(
      parent.postMessage(out, '*');
    })();</script>)js");
  std::vector<std::string> calls;
  ShellOptions options;
  options.handler = [&](Request& request) {
    calls.push_back(request.name);
    request.responder.resolve("probe answered");
    return true;
  };
  // The web view trusts the test server's certificate, as it would a real site's.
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
  options.files["/index.html"] = page_with(
      "const FRAME = " + nlohmann::json(server.base_url() + "/frame.html").dump() + ";\n" + R"js(
    const fromFrame = new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(e.data));
    });
    const frame = document.createElement('iframe');
    frame.src = FRAME;
    document.body.appendChild(frame);
    const own = document.createElement('iframe');
    const ownLoaded = new Promise((resolve) => { own.onload = resolve; });
    own.src = '/inner.html';
    document.body.appendChild(own);
    await ownLoaded;
    result = {
      frame: await fromFrame,
      own: await K.core.invoke('own_call'),
      inner: await own.contentWindow.__KABUK__.core.invoke('inner_call'),
    };
  )js");
  options.files["/inner.html"] = "<!doctype html><p>a page of the app, framed by another</p>";
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& frame = run.result["frame"];
  EXPECT_EQ(frame["bridge"], "undefined");
  EXPECT_EQ(frame["ipc"], "undefined");
  // WebKit shows every frame the handlers; the shell refuses each message for its frame.
  ASSERT_EQ(frame["handler"], "object");
  const std::string refused = std::string("refused: ") + kForeignFrameText;
  EXPECT_EQ(frame["guessed"], refused);
  EXPECT_EQ(frame["noToken"], refused);
  EXPECT_EQ(frame["notText"], refused);
  EXPECT_EQ(run.result["own"], "probe answered");
  EXPECT_EQ(run.result["inner"], "probe answered");
  EXPECT_EQ(calls, (std::vector<std::string>{"own_call", "inner_call"}));
}

}  // namespace
}  // namespace webshell
