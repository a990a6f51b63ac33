// Where a window may go: the app's pages only. Addresses for the desktop (web pages, mail,
// phone) reach the desktop's browser (a stand-in here, started by GIO as the desktop would) only
// when the player clicked for them, once per click, while the window stays; a remote frame
// cannot reach the app's scheme; a page of another kind that gets into the window is left; and
// nothing the web view would download is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "navigation_harness.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using testing::FakeBrowser;
using testing::Journal;
using testing::kPageHelpers;
using testing::navigation_commands;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;
using testing::trust_server;

TEST(Navigation, OnlyThePlayersOwnClicksReachTheDesktop) {
  FakeBrowser browser;
  qm_test::TestServer server;
  const std::string remote = server.base_url();
  // No server there: the desktop's browser may still reach it.
  std::string nowhere = qm_test::unreachable_base_url();
  nowhere.replace(0, 5, "http");
  Journal journal;
  ShellOptions options;
  options.plugins.push_back(journal.opener());
  options.handler = navigation_commands(journal);
  options.setup = [&](AppHandle app) {
    journal.watch_decisions();
    return trust_server(app, server);
  };
  std::string body = "const R = " + nlohmann::json(remote).dump() +
                     ";\nconst NOWHERE = " + nlohmann::json(nowhere).dump() + ";\n" + kPageHelpers;
  body += R"js(
    const button = (onclick) => {
      const b = add('<button style="width:80px;height:30px">go</button>');
      b.onclick = onclick;
      return b;
    };
    await handed('plain link', () => clickFor(add('<a href="' + R + '/link.html">link</a>')));
    await handed('window.open', () => clickFor(button(() => window.open(R + '/popup.html'))));
    await handed('blank target', () =>
        clickFor(add('<a target="_blank" href="' + R + '/blank.html">new window</a>')));
    await handed('button script', () => clickFor(button(() => location.assign(R + '/button.html'))));
    await handed('form', () => clickFor(add('<form action="' + R + '/form.html"><input name="q" ' +
                                          'value="1"><button>send</button></form>').lastChild));
    await handed('mailto', () => clickFor(add(
        '<a href="mailto:someone@example.com?subject=Hi&attach=/etc/passwd">mail</a>')));
    await handed('tel', () => clickFor(button(() => { location.href = 'tel:+905550000000'; })));
    await handed('unreachable', () => clickFor(add('<a href="' + NOWHERE + '/plain">far</a>')));
    // One click, three tries: the first goes, the others are dropped.
    await handed('one click', () => clickFor(button(() => {
      window.open(R + '/one.html');
      window.open(R + '/two.html');
      location.href = 'mailto:three@example.com';
    })));
    await dropped('second try', R + '/two.html', () => {});
    await dropped('third try', 'mailto:three@example.com', () => {});
    // Without a click nothing goes.
    await dropped('script', R + '/script.html', () => { location.href = R + '/script.html'; });
    await dropped('script mailto', 'mailto:script@example.com',
                  () => { location.href = 'mailto:script@example.com'; });
    await dropped('script tel', 'tel:+900', () => { location.href = 'tel:+900'; });
    await dropped('form submit', R + '/submit.html?q=2', () =>
        add('<form action="' + R + '/submit.html"><input name="q" value="2"></form>').submit());
    // Everything else goes nowhere, clicked or not.
    await refused('ftp', 'ftp://example.com/x', () => { location.href = 'ftp://example.com/x'; });
    await nowhere('file', 'file:///etc/passwd', () => { location.href = 'file:///etc/passwd'; });
    await refused('own scheme, other host', 'app://elsewhere/index.html',
                  () => clickFor(add('<a href="app://elsewhere/index.html">x</a>')));
    await refused('unknown scheme', 'quillmarrow://davet/abc',
                  () => { location.href = 'quillmarrow://davet/abc'; });
    result = { steps, href: location.href };
  )js";
  options.files["/index.html"] = page_with(body);
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure << journal.text();
  ASSERT_FALSE(run.result.contains("error")) << run.result << journal.text();
  EXPECT_EQ(run.result["href"], "app://localhost/index.html");
  EXPECT_EQ(run.result["steps"],
            (nlohmann::json{"plain link", "window.open", "blank target", "button script", "form",
                            "mailto", "tel", "unreachable", "one click", "second try", "third try",
                            "script", "script mailto", "script tel", "form submit", "ftp", "file",
                            "own scheme, other host", "unknown scheme"}));
  // Each once, and nothing else; a mail address without what a mail client would attach.
  const std::vector<std::string> expected = {
      remote + "/link.html",   remote + "/popup.html",    remote + "/blank.html",
      remote + "/button.html", remote + "/form.html?q=1", "mailto:someone@example.com?subject=Hi",
      "tel:+905550000000",     nowhere + "/plain",        remote + "/one.html"};
  EXPECT_EQ(journal.of_kind("handed "), expected);
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(browser.opened(expected.size()), sorted);
  // None of it was asked of the remote server by the web view.
  EXPECT_TRUE(server.requests().empty());
}

TEST(Navigation, TheOpenersScopeDecides) {
  Journal journal;
  ShellOptions options;
  // The journal launches nothing real here: no browser stands in.
  OpenerOptions opener;
  opener.url_patterns = {"https://*"};
  opener.launch = journal.launcher(false);
  options.plugins.push_back(make_opener_plugin(opener));
  options.handler = navigation_commands(journal);
  const std::string nowhere = qm_test::unreachable_base_url().substr(8);  // "127.0.0.1:port"
  options.files["/index.html"] =
      page_with("const AT = " + nlohmann::json(nowhere).dump() + ";\n" + kPageHelpers + R"js(
    await handed('in scope', () => clickFor(add('<a href="https://' + AT + '/in">in</a>')));
    // Out of scope: the opener refuses it, and says so in the log.
    const outOfScope = (name, uri) => logStep(name, 'Not allowed to open url ' + uri,
                                              () => clickFor(add('<a href="' + uri + '">out</a>')));
    await outOfScope('out of scope', 'http://' + AT + '/out');
    await outOfScope('mail', 'mailto:x@example.com');
    await handed('in scope again', () => clickFor(add('<a href="https://' + AT + '/again">in</a>')));
    result = { steps };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure << journal.text();
  ASSERT_FALSE(run.result.contains("error")) << run.result << journal.text();
  EXPECT_EQ(run.result["steps"],
            (nlohmann::json{"in scope", "out of scope", "mail", "in scope again"}));
  EXPECT_EQ(
      journal.of_kind("handed "),
      (std::vector<std::string>{"https://" + nowhere + "/in", "https://" + nowhere + "/again"}));
}

// A remote page framed by the game, trying every way to the app's pages. The stand-in for
// the launcher page runs the repair when it is reached with "#onar"; it must never be.
//
// Each way either fails at once in the frame, or has reached the window's policy as a
// navigation to decide (a frame's load, a new window) or been queued as a script navigation
// (of the top frame) by the time the frame reports. After the report, and after the real click,
// comes the positive step of kPageHelpers, queued after anything the remote frame queued: once
// it is refused, every navigation the remote frame set off has been started, and the policy
// was asked about none of the app's pages.
TEST(Navigation, ARemoteFrameCannotReachTheAppScheme) {
  qm_test::TestServer server;
  server.put_file("frame.html", R"(<!doctype html><body><button id="b"
      style="position:absolute;left:0;top:0;width:100px;height:40px">top</button><script>
    const target = 'app://localhost/kabuk.html#onar';
    const report = {};
    const attempt = async (name, act) => {
      try { report[name] = String(await act()); } catch (e) { report[name] = 'error: ' + e; }
    };
    document.getElementById('b').onclick = () => {
      try { top.location.href = target; } finally { parent.postMessage('clicked', '*'); }
    };
    (async () => {
      await attempt('frame', () => {
        const f = document.createElement('iframe');
        f.src = target;
        document.body.appendChild(f);
        return 'added';
      });
      await attempt('fetch', async () => (await fetch(target)).status);
      await attempt('top', () => { top.location.href = target; return 'assigned'; });
      await attempt('open', () => String(window.open(target)));
      await attempt('form', () => {
        const form = document.createElement('form');
        form.action = target; form.target = '_top';
        document.body.appendChild(form);
        form.submit();
        return 'submitted';
      });
      parent.postMessage(report, '*');
    })();
  </script></body>)");
  Journal journal;
  int repairs = 0;
  std::shared_ptr<testing::MapProvider> provider;
  ShellOptions options;
  options.handler = [&](Request& request) {
    if (request.name == "onar") {
      ++repairs;
      request.responder.resolve(nullptr);
      return true;
    }
    return navigation_commands(journal)(request);
  };
  options.setup = [&](AppHandle app) {
    journal.watch_decisions();
    return trust_server(app, server);
  };
  options.files["/kabuk.html"] = page_with(R"js(
    if (location.hash === '#onar') await K.core.invoke('onar');
    result = 'the launcher page';
  )js");
  options.files["/index.html"] = page_with("const R = " + nlohmann::json(server.base_url()).dump() +
                                           ";\n" + kPageHelpers + R"js(
    const messages = [];
    window.addEventListener('message', (e) => messages.push(e.data));
    add('<iframe style="position:absolute;left:0;top:0;width:300px;height:200px;' +
        'border:0" src="' + R + '/frame.html"></iframe>');
    const report = await until(() => messages.find((m) => typeof m === 'object'), 'the report');
    await queuedLast();
    const hrefs = [location.href];
    // And once more from a real click inside the frame, which counts as the user's own act.
    await K.core.invoke('click', { x: 50, y: 20 });
    await until(() => messages.includes('clicked'), 'the click in the frame');
    await queuedLast();
    hrefs.push(location.href);
    result = { report, hrefs };
  )js");
  const auto run = run_shell(std::move(options), &provider);
  ASSERT_TRUE(run.finished) << run.failure << journal.text();
  ASSERT_FALSE(run.result.contains("error")) << run.result << journal.text();
  const auto& report = run.result["report"];
  ASSERT_TRUE(report.is_object()) << run.result;  // the remote frame itself did load and run
  EXPECT_EQ(report["fetch"].get<std::string>().rfind("error: ", 0), 0u) << report;
  EXPECT_EQ(run.result["hrefs"],
            (nlohmann::json{"app://localhost/index.html", "app://localhost/index.html"}));
  for (const auto& asked : journal.of_kind("asked ")) {
    EXPECT_FALSE(asked.starts_with("app://localhost/kabuk.html")) << asked;
  }
  EXPECT_EQ(repairs, 0);
  EXPECT_EQ(std::count(provider->lookups.begin(), provider->lookups.end(), "/kabuk.html"), 0);
}

// Each step ends with the policy's warning that it refused the download (or the page).
TEST(Navigation, ADownloadWritesNothing) {
  qm_test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  qm_test::TestServer server;
  server.put_file("remote.bin", std::string(4096, 'r'));
  Journal journal;
  ShellOptions options;
  options.handler = [&journal](Request& request) { return navigation_commands(journal)(request); };
  options.setup = [&](AppHandle app) { return trust_server(app, server); };
  options.files["/file.bin"] = std::string(4096, 'f');
  options.files["/archive.zip"] = "PK not really";
  options.files["/other.zip"] = "PK not really either";
  options.files["/index.html"] = page_with("const R = " + nlohmann::json(server.base_url()).dump() +
                                           ";\n" + kPageHelpers + R"js(
    await step('download attribute', '/file.bin', () =>
        clickFor(add('<a href="/file.bin" download="file.bin">save</a>')));
    await step('blob', 'blob:', () => {
      const a = add('<a download="blob.txt">blob</a>');
      a.href = URL.createObjectURL(new Blob(['blob data']));
      return clickFor(a);
    });
    await step('data', 'data:application/octet-stream,abc', () =>
        clickFor(add('<a download="data.bin" href="data:application/octet-stream,abc">d</a>')));
    await step('frame of a zip', '/archive.zip', () => { add('<iframe src="/archive.zip"></iframe>'); });
    await step('remote frame', '/remote.bin',
               () => { add('<iframe src="' + R + '/remote.bin"></iframe>'); });
    await step('top-level zip', '/other.zip', () => { location.href = '/other.zip'; });
    result = { steps, href: location.href };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure << journal.text();
  ASSERT_FALSE(run.result.contains("error")) << run.result << journal.text();
  EXPECT_EQ(run.result["href"], "app://localhost/index.html");
  EXPECT_EQ(run.result["steps"],
            (nlohmann::json{"download attribute", "blob", "data", "frame of a zip", "remote frame",
                            "top-level zip"}));
  // No file of any of them exists anywhere under the home folder.
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    const auto name = entry.path().filename().string();
    bool saved = name.ends_with(".wkdownload");
    for (const char* stem :
         {"file.bin", "blob.txt", "data.bin", "archive", "other", "remote.bin"}) {
      saved = saved || name.starts_with(stem);
    }
    if (saved) written.push_back(entry.path().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{});
}

// A top-frame document of another kind never stays in the window. A blob: or data: document
// is refused when its response comes; about:blank has none and is committed, so the last guard
// leaves it at once: back in the history to the game's page or, when the page's script
// replaced its own history entry (a navigation before the page has loaded does), by loading the
// game's page again.
TEST(Navigation, ACommittedPageOfAnotherKindIsLeftAgain) {
  struct Case {
    const char* kind;
    bool after_load;     // the page navigates once it has loaded, else while it loads
    const char* logged;  // what the policy says of it
    const char* how;     // how the page is back: "stayed", "loaded again", or either way back
  };
  const Case cases[] = {
      {"about:blank", false, "left a page of about:blank", "loaded again"},
      {"about:blank", true, "left a page of about:blank", "back"},
      {"blob", true, "refused a page from blob:app://localhost/", "stayed"},
      {"data", true, "refused a page from data:text/html,", "stayed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.after_load ? " after load" : " while loading"));
    Journal journal;
    ShellOptions options;
    options.handler = navigation_commands(journal);
    // The page reports once it is back: restored from WebKit's page cache, loaded anew, or
    // where it stayed once the policy has spoken.
    options.files["/index.html"] = "<!doctype html><body><script>\n" + testing::page_waits() +
                                   "const KIND = " + nlohmann::json(c.kind).dump() +
                                   ";\nconst AFTER_LOAD = " + (c.after_load ? "true" : "false") +
                                   ";\nconst LOGGED = " + nlohmann::json(c.logged).dump() + ";\n" +
                                   R"js(
    const K = window.__KABUK__;
    const report = (how) => K.core.invoke('test_done',
        { result: { how, visits: Number(sessionStorage.getItem('visits')), href: location.href } });
    window.addEventListener('pageshow', (event) => { if (event.persisted) report('restored'); });
    const visits = Number(sessionStorage.getItem('visits') || '0') + 1;
    sessionStorage.setItem('visits', String(visits));
    const leave = async () => {
      const uri = KIND === 'blob'
          ? URL.createObjectURL(new Blob(['<p>another page</p>'], { type: 'text/html' }))
          : KIND === 'data' ? 'data:text/html,<p>another page</p>' : 'about:blank';
      location.href = uri;
      await until(async () => (await K.core.invoke('journal')).some(
          (entry) => entry.startsWith('logged ') && entry.includes(LOGGED)), LOGGED);
      report('stayed');
    };
    if (visits > 1) {
      report('loaded again');
    } else if (AFTER_LOAD) {
      window.addEventListener('load', () => setTimeout(leave, 0));
    } else {
      leave();
    }
  </script></body>)js";
    const auto run = run_shell(std::move(options));
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.result["href"], "app://localhost/index.html");
    EXPECT_TRUE(journal.logged(c.logged)) << journal.text();
    const std::string how = run.result["how"];
    if (std::string(c.how) == "back") {
      EXPECT_TRUE(how == "restored" || how == "loaded again") << how;
    } else {
      EXPECT_EQ(how, c.how);
    }
    EXPECT_EQ(run.result["visits"], how == "loaded again" ? 2 : 1);
  }
}

}  // namespace
}  // namespace webshell
