// Where a window may go: the app's pages only. Links, scripts, forms and refreshes that lead
// to a remote page reach the desktop's browser (a stand-in here, started by GIO as the
// desktop would) while the window stays; a remote frame cannot reach the app's scheme; and
// nothing the web view would download is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "shell_harness.h"
#include "temp_dir.h"
#include "test_server.h"
#include "webshell/plugins/opener.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// The desktop's browser and mail client for this process: a desktop entry that GIO picks for
// http, https, mailto and tel, whose program appends each address it is given to a file.
// Must be made before GLib first reads the XDG folders (each test runs in its own process).
class FakeBrowser {
 public:
  FakeBrowser() {
    const auto apps = dir_.path() / "data" / "applications";
    fs::create_directories(apps);
    fs::create_directories(dir_.path() / "config");
    const auto program = dir_.path() / "browser";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log().string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    std::ofstream(apps / "qm-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << program.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
           "x-scheme-handler/mailto;x-scheme-handler/tel;\n";
    std::ofstream list(dir_.path() / "config" / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const char* scheme : {"http", "https", "mailto", "tel"}) {
      list << "x-scheme-handler/" << scheme << "=qm-test-browser.desktop\n";
    }
    list.close();
    setenv("XDG_DATA_DIRS",
           ((dir_.path() / "data").string() + ":/usr/local/share:/usr/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  }

  fs::path log() const { return dir_.path() / "opened.txt"; }

  // The addresses opened so far, once `count` have arrived (or a generous time has passed).
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      lines.clear();
      std::ifstream in(log());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  qm_test::TempDir dir_;
};

// Lets the web view trust the test server's certificate, so that a remote page would really
// load if the policy let it.
base::Result<void> trust_server(AppHandle app, const qm_test::TestServer& server) {
  return app.window("main")->with_webview([&](WebKitWebView* view) {
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(server.ca().server_cert().c_str(), &error);
    ASSERT_TRUE(certificate) << (error ? error->message : "");
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                      certificate, "127.0.0.1");
    g_object_unref(certificate);
  });
}

// A real click of the primary button at (x, y) of the web view, as the pointer would give
// it: the page sees a user gesture, which a synthetic DOM click is not.
void click_at(WebKitWebView* view, double x, double y) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDisplay* display = gdk_window_get_display(window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.send_event = TRUE;
      event->motion.time = GDK_CURRENT_TIME;
      event->motion.x = x;
      event->motion.y = y;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// The page asks for a real click with "click" {x, y} (viewport coordinates).
bool click_command(Request& request) {
  if (request.name != "click") return false;
  const auto& args = std::get<nlohmann::json>(request.payload);
  const double x = args.value("x", 0.0), y = args.value("y", 0.0);
  auto done = request.app.window("main")->with_webview(
      [x, y](WebKitWebView* view) { click_at(view, x, y); });
  request.responder.resolve(done.ok());
  return true;
}

// In the page: click an element for real, at its centre.
constexpr const char* kPageHelpers = R"js(
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const clickFor = async (element) => {
      const box = element.getBoundingClientRect();
      await K.core.invoke('click', { x: box.left + box.width / 2, y: box.top + box.height / 2 });
    };
    const add = (html) => {
      const holder = document.createElement('div');
      holder.innerHTML = html;
      document.body.appendChild(holder);
      return holder.firstElementChild;
    };
    const start = location.href;
    const steps = [];
    const step = async (name, act) => {
      await act();
      await wait(700);
      steps.push(name + (location.href === start ? '' : ' left the page'));
    };
)js";

TEST(Navigation, RemoteAddressesGoToTheDesktopAndTheWindowStays) {
  FakeBrowser browser;
  qm_test::TestServer server;
  for (const char* page : {"link.html", "script.html", "form.html", "post.html", "refresh.html",
                           "popup.html", "blank.html", "button.html"}) {
    server.put_file(page, "<p>a remote page</p>");
  }
  const std::string remote = server.base_url();
  // No server there: the load fails, and the address still goes to the browser.
  std::string nowhere = qm_test::unreachable_base_url();
  nowhere.replace(0, 5, "http");
  ShellOptions options;
  options.timeout_ms = 60000;
  options.plugins.push_back(make_opener_plugin());
  // A remote page is handed over once its response (or its failure) is in, which a busy
  // machine may delay: the page waits for each address to arrive before the next step.
  options.handler = [&browser](Request& request) {
    if (request.name != "opened_count") return click_command(request);
    std::ifstream in(browser.log());
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    request.responder.resolve(lines);
    return true;
  };
  options.setup = [&](AppHandle app) { return trust_server(app, server); };
  std::string body = "const R = " + nlohmann::json(remote).dump() +
                     ";\nconst NOWHERE = " + nlohmann::json(nowhere).dump() + ";\n" + kPageHelpers;
  body += R"js(
    const handed = async (name, act) => {
      const before = await K.core.invoke('opened_count');
      await act();
      for (let i = 0; i < 300 && (await K.core.invoke('opened_count')) === before; i++) {
        await wait(50);
      }
      await wait(300);
      steps.push(name + (location.href === start ? '' : ' left the page'));
    };
    await handed('plain link', () => clickFor(add('<a href="' + R + '/link.html">link</a>')));
    await handed('script', () => { location.href = R + '/script.html'; });
    await handed('form', () => add('<form action="' + R + '/form.html"><input name="q" value="1">' +
                                 '</form>').submit());
    await handed('post', () => add('<form method="post" action="' + R + '/post.html">' +
                                 '<input name="p" value="2"></form>').submit());
    await handed('refresh', () => {
      const meta = document.createElement('meta');
      meta.httpEquiv = 'refresh';
      meta.content = '0;url=' + R + '/refresh.html';
      document.head.appendChild(meta);
    });
    await handed('window.open', () => {
      const button = add('<button style="width:80px;height:30px">open</button>');
      button.onclick = () => window.open(R + '/popup.html');
      return clickFor(button);
    });
    await handed('blank target', () =>
        clickFor(add('<a target="_blank" href="' + R + '/blank.html">new window</a>')));
    await handed('button script', () => {
      const button = add('<button style="width:80px;height:30px">go</button>');
      button.onclick = () => { location.assign(R + '/button.html'); };
      return clickFor(button);
    });
    await handed('mailto', () => clickFor(add('<a href="mailto:someone@example.com">mail</a>')));
    await handed('tel', () => { location.href = 'tel:+905550000000'; });
    await handed('http', () => { location.href = NOWHERE + '/plain'; });
    // Everything else goes nowhere.
    await step('ftp', () => { location.href = 'ftp://example.com/x'; });
    await step('file', () => { location.href = 'file:///etc/passwd'; });
    await step('own scheme, other host', () => { location.href = 'app://elsewhere/index.html'; });
    await step('unknown scheme', () => { location.href = 'quillmarrow://davet/abc'; });
    result = { steps, href: location.href };
  )js";
  options.files["/index.html"] = page_with(body);
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["href"], "app://localhost/index.html");
  EXPECT_EQ(run.result["steps"],
            (nlohmann::json{"plain link", "script", "form", "post", "refresh", "window.open",
                            "blank target", "button script", "mailto", "tel", "http", "ftp", "file",
                            "own scheme, other host", "unknown scheme"}));
  std::vector<std::string> expected = {
      remote + "/link.html",  remote + "/script.html",  remote + "/form.html?q=1",
      remote + "/post.html",  remote + "/refresh.html", remote + "/popup.html",
      remote + "/blank.html", remote + "/button.html",  "mailto:someone@example.com",
      "tel:+905550000000",    nowhere + "/plain"};
  std::sort(expected.begin(), expected.end());
  // Once each, and nothing else: wait a little past the last one for strays.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(browser.opened(expected.size()), expected);
}

TEST(Navigation, TheOpenersScopeDecides) {
  auto opened = std::make_shared<std::vector<std::string>>();
  OpenerOptions opener;
  opener.url_patterns = {"https://*"};
  opener.launch = [opened](const std::string& url) -> base::Result<void> {
    opened->push_back(url);
    return {};
  };
  ShellOptions options;
  options.plugins.push_back(make_opener_plugin(opener));
  options.handler = [opened](Request& request) {
    if (request.name != "opened") return false;
    request.responder.resolve(*opened);
    return true;
  };
  const std::string nowhere = qm_test::unreachable_base_url().substr(8);  // "127.0.0.1:port"
  options.files["/index.html"] =
      page_with("const AT = " + nlohmann::json(nowhere).dump() + ";\n" + kPageHelpers + R"js(
    await step('in scope', async () => {
      location.href = 'https://' + AT + '/in';
      for (let i = 0; i < 300 && (await K.core.invoke('opened')).length === 0; i++) await wait(50);
    });
    await step('out of scope', () => { location.href = 'http://' + AT + '/out'; });
    await step('mail', () => { location.href = 'mailto:x@example.com'; });
    result = { steps, opened: await K.core.invoke('opened') };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["steps"], (nlohmann::json{"in scope", "out of scope", "mail"}));
  EXPECT_EQ(run.result["opened"], nlohmann::json{"https://" + nowhere + "/in"});
}

// Records the policy's warnings (the refused downloads name their addresses).
struct LogRecorder {
  LogRecorder() {
    base::log::set_sink([this](const base::log::Record& record) {
      std::lock_guard lock(mutex);
      texts.emplace_back(record.text);
    });
  }
  ~LogRecorder() { base::log::set_sink({}); }
  bool any_containing(const std::string& part) {
    std::lock_guard lock(mutex);
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  }
  std::mutex mutex;
  std::vector<std::string> texts;
};

// A remote page framed by the game, trying every way to the app's pages. The stand-in for
// the launcher page runs the repair when it is reached with "#onar"; it must never be.
TEST(Navigation, ARemoteFrameCannotReachTheAppScheme) {
  qm_test::TestServer server;
  server.put_file("frame.html", R"(<!doctype html><body><button id="b"
      style="position:absolute;left:0;top:0;width:100px;height:40px">top</button><script>
    const target = 'app://localhost/kabuk.html#onar';
    const report = {};
    const attempt = async (name, act) => {
      try { report[name] = String(await act()); } catch (e) { report[name] = 'error: ' + e; }
    };
    document.getElementById('b').onclick = () => { top.location.href = target; };
    (async () => {
      await attempt('frame', () => new Promise((resolve) => {
        const f = document.createElement('iframe');
        f.src = target;
        f.onload = () => resolve('load event');
        document.body.appendChild(f);
        setTimeout(() => resolve('no load event'), 1000);
      }));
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
  int repairs = 0;
  std::shared_ptr<testing::MapProvider> provider;
  ShellOptions options;
  options.timeout_ms = 60000;
  options.handler = [&](Request& request) {
    if (request.name == "onar") {
      ++repairs;
      request.responder.resolve(nullptr);
      return true;
    }
    return click_command(request);
  };
  options.setup = [&](AppHandle app) { return trust_server(app, server); };
  options.files["/kabuk.html"] = page_with(R"js(
    if (location.hash === '#onar') await K.core.invoke('onar');
    result = 'the launcher page';
  )js");
  options.files["/index.html"] = page_with("const R = " + nlohmann::json(server.base_url()).dump() +
                                           ";\n" + kPageHelpers + R"js(
    const frame = add('<iframe style="position:absolute;left:0;top:0;width:300px;height:200px;' +
                      'border:0" src="' + R + '/frame.html"></iframe>');
    const report = await new Promise((resolve) => {
      window.addEventListener('message', (e) => resolve(e.data));
      setTimeout(() => resolve('the frame never reported'), 20000);
    });
    // And once more from a real click inside the frame, which counts as the user's own act.
    await step('click in frame', () => K.core.invoke('click', { x: 50, y: 20 }));
    await wait(800);
    result = { report, steps, href: location.href };
  )js");
  const auto run = run_shell(std::move(options), &provider);
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& report = run.result["report"];
  ASSERT_TRUE(report.is_object()) << report;  // the remote frame itself did load and run
  EXPECT_EQ(report["fetch"].get<std::string>().rfind("error: ", 0), 0u) << report;
  EXPECT_EQ(run.result["steps"], nlohmann::json{"click in frame"});
  EXPECT_EQ(run.result["href"], "app://localhost/index.html");
  EXPECT_EQ(repairs, 0);
  EXPECT_EQ(std::count(provider->lookups.begin(), provider->lookups.end(), "/kabuk.html"), 0);
}

TEST(Navigation, ADownloadWritesNothing) {
  qm_test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  qm_test::TestServer server;
  server.put_file("remote.bin", std::string(4096, 'r'));
  LogRecorder log;
  ShellOptions options;
  options.timeout_ms = 60000;
  options.handler = click_command;
  options.setup = [&](AppHandle app) { return trust_server(app, server); };
  options.files["/file.bin"] = std::string(4096, 'f');
  options.files["/archive.zip"] = "PK not really";
  options.files["/index.html"] = page_with("const R = " + nlohmann::json(server.base_url()).dump() +
                                           ";\n" + kPageHelpers + R"js(
    await step('download attribute', () =>
        clickFor(add('<a href="/file.bin" download="file.bin">save</a>')));
    await step('blob', () => {
      const a = add('<a download="blob.txt">blob</a>');
      a.href = URL.createObjectURL(new Blob(['blob data']));
      return clickFor(a);
    });
    await step('data', () =>
        clickFor(add('<a download="data.bin" href="data:application/octet-stream,abc">d</a>')));
    await step('frame of a zip', () => { add('<iframe src="/archive.zip"></iframe>'); });
    await step('remote frame', () => { add('<iframe src="' + R + '/remote.bin"></iframe>'); });
    await step('top-level zip', () => { location.href = '/archive.zip'; });
    result = { steps, href: location.href };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["href"], "app://localhost/index.html");
  EXPECT_EQ(run.result["steps"],
            (nlohmann::json{"download attribute", "blob", "data", "frame of a zip", "remote frame",
                            "top-level zip"}));
  // Each way did reach the policy...
  for (const char* address : {"file.bin", "blob:", "data:", "archive.zip", "remote.bin"}) {
    EXPECT_TRUE(log.any_containing(address)) << address;
  }
  // ...and no file of any of them exists anywhere under the home folder.
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    const auto name = entry.path().filename().string();
    bool saved = name.ends_with(".wkdownload");
    for (const char* stem : {"file.bin", "blob.txt", "data.bin", "archive", "remote.bin"}) {
      saved = saved || name.starts_with(stem);
    }
    if (saved) written.push_back(entry.path().string());
  }
  EXPECT_EQ(written, std::vector<std::string>{});
}

}  // namespace
}  // namespace webshell
