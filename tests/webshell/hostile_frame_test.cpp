// A game page embeds content of others (ads, videos, other players' pages) in frames. Such a
// frame, and a page's own script, may try any navigation at any time: nothing reaches the
// desktop's browser, mail client or phone without the player's click, one click hands over one
// address at most, a remote frame never starts the mail client or the phone, and a refused
// navigation of the window never reaches the remote server at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigation_harness.h"

namespace webshell {
namespace {

using testing::FakeBrowser;
using testing::kPageHelpers;
using testing::LogRecorder;
using testing::navigation_commands;
using testing::OpenerRecord;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;
using testing::trust_server;

// A script navigation, a refresh and a form's POST of an app page to a remote server: stopped
// before a byte is sent, so the server never sees a request (a POST's body and the web view's
// cookies stay here, and a one-time link is not used up). With the player's click the address
// goes to the desktop's browser, once.
TEST(HostileFrame, ARefusedNavigationOfTheWindowSendsNothing) {
  FakeBrowser browser;
  qm_test::TestServer server;
  server.put_file("marker.html", "<p>a frame of the server</p>");
  OpenerRecord record;
  LogRecorder log;
  ShellOptions options;
  options.timeout_ms = 60000;
  options.plugins.push_back(record.plugin());
  options.handler = navigation_commands(&record, &log);
  options.setup = [&](AppHandle app) { return trust_server(app, server); };
  options.files["/index.html"] = page_with(
      "const R = " + nlohmann::json(server.base_url()).dump() + ";\n" + kPageHelpers + R"js(
    document.cookie = 'oturum=gizli';
    await dropped('script', R + '/script.html', () => { location.href = R + '/script.html'; });
    await dropped('refresh', R + '/refresh.html', () => {
      const meta = document.createElement('meta');
      meta.httpEquiv = 'refresh';
      meta.content = '0;url=' + R + '/refresh.html';
      document.head.appendChild(meta);
    });
    await dropped('post', R + '/post.html', () =>
        add('<form method="post" action="' + R + '/post.html"><input name="p" value="1"></form>')
            .submit());
    await handed('script on a click', () => {
      const b = add('<button style="width:80px;height:30px">go</button>');
      b.onclick = () => { location.href = R + '/clicked.html'; };
      return clickFor(b);
    });
    await handed('post on a click', () => clickFor(add(
        '<form method="post" action="' + R + '/posted.html"><input name="p" value="2">' +
        '<button>send</button></form>').lastChild));
    // The server is reachable and answers frames: this request comes after all of the above.
    const framed = await new Promise((resolve) => {
      const frame = add('<iframe src="' + R + '/marker.html"></iframe>');
      frame.onload = () => resolve('loaded');
      setTimeout(() => resolve('no load event'), 20000);
    });
    result = { steps, framed, href: location.href };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["steps"], (nlohmann::json{"script", "refresh", "post", "script on a click",
                                                 "post on a click"}));
  EXPECT_EQ(run.result["framed"], "loaded");
  EXPECT_EQ(run.result["href"], "app://localhost/index.html");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/marker.html");
  const std::string r = server.base_url();
  EXPECT_EQ(record.all(), (std::vector<std::string>{r + "/clicked.html", r + "/posted.html"}));
  EXPECT_EQ(browser.opened(2), (std::vector<std::string>{r + "/clicked.html", r + "/posted.html"}));
}

}  // namespace
}  // namespace webshell
