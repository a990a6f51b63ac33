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
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "patience.h"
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

  // The addresses opened so far, once `count` have arrived (or after qm_test::patience()).
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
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

// What the window did about each address, in order, as the test sees it: every navigation it was
// asked to decide ("asked <address>"), every hand-over to the desktop ("handed <address>"), and
// every warning of the policy and the opener ("warned <text>": a refused navigation, window,
// page or download, an address out of the opener's scope). A step of a page below ends at the
// hand-over or warning its action must bring: a negative step ("the window stays") is over
// once the policy has decided against it, and that decision is the entry. Main thread only.
class Journal {
 public:
  Journal() {
    base::log::set_sink(
        [this](const base::log::Record& record) { add("warned " + std::string(record.text)); });
  }
  ~Journal() {
    base::log::set_sink({});
    if (hook_ != 0) g_signal_remove_emission_hook(signal_, hook_);
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Records each navigation decision the web views are asked for, before it is taken.
  void watch_decisions() {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    hook_ = g_signal_add_emission_hook(
        signal_, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer self) -> gboolean {
          const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
          if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
          auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
          WebKitURIRequest* request = webkit_navigation_action_get_request(
              webkit_navigation_policy_decision_get_navigation_action(decision));
          const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
          static_cast<Journal*>(self)->add(std::string("asked ") + (uri ? uri : ""));
          return TRUE;
        },
        this, nullptr);
  }
  // The opener's launch: records the hand-over, then hands over as the program does.
  std::function<base::Result<void>(const std::string&)> launcher(bool for_real) {
    return [this, for_real](const std::string& url) -> base::Result<void> {
      add("handed " + url);
      return for_real ? launch_for_user(url) : base::Result<void>();
    };
  }
  // The page reads the journal with "journal"; true when the request was that.
  bool answer(Request& request) {
    if (request.name != "journal") return false;
    request.responder.resolve(entries());
    return true;
  }

  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // For a failure message: one entry a line.
  std::string text() const {
    std::string out;
    for (const auto& entry : entries()) out += "\n  " + entry;
    return out;
  }
  std::vector<std::string> of_kind(std::string_view kind) const {
    std::vector<std::string> found;
    for (const auto& entry : entries()) {
      if (entry.starts_with(kind)) found.push_back(entry.substr(kind.size()));
    }
    return found;
  }

 private:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  guint signal_ = 0;
  gulong hook_ = 0;
};

// In the page: click an element for real, at its centre; add a piece of HTML; run a step, which
// ends once the journal shows the outcome its action must have for `address` (a hand-over of it
// or a warning naming it); and run a script navigation that must go nowhere. Each notes whether
// the window left the page.
//
// A navigation may also go nowhere without an outcome: the web view drops some (a local file,
// say) before it asks the policy. So `nowhere` follows it with a positive step: a frame of the
// page's own goes to an address the policy refuses, queued after it (script navigations are
// started in the order they were queued): once that refusal is in, the first navigation has
// been started and, had the policy been asked, decided. It was let through when the policy
// was asked and did not refuse it (what else refused it later does not count).
constexpr const char* kPageHelpers = R"js(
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
    const outcomes = async (address) => (await K.core.invoke('journal')).filter((entry) =>
        (entry.startsWith('handed ') || entry.startsWith('warned ')) && entry.includes(address))
        .length;
    const step = async (name, address, act) => {
      const before = await outcomes(address);
      await act();
      await until(async () => (await outcomes(address)) > before, 'the outcome of ' + address);
      steps.push(name + (location.href === start ? '' : ' left the page'));
    };
    let own, marks = 0;
    const queuedLast = async () => {
      own = own || add('<iframe style="width:10px;height:10px;border:0" src="about:blank"></iframe>');
      const address = 'quillmarrow://sira-' + ++marks;
      own.contentWindow.location.href = address;
      await until(async () => (await outcomes(address)) > 0, 'the refusal of ' + address);
    };
    const nowhere = async (name, address, act) => {
      await act();
      await queuedLast();
      const journal = await K.core.invoke('journal');
      const asked = journal.includes('asked ' + address);
      const refused = journal.some((e) => e.startsWith('warned ') &&
                                          e.endsWith(' refused a navigation to ' + address));
      steps.push(name + (location.href === start ? '' : ' left the page') +
                 (asked && !refused ? ' was let through' : ''));
    };
)js";

TEST(Navigation, RemoteAddressesGoToTheDesktopAndTheWindowStays) {
  FakeBrowser browser;
  Journal journal;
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
  OpenerOptions opener;
  opener.launch = journal.launcher(true);
  options.plugins.push_back(make_opener_plugin(opener));
  options.handler = [&journal](Request& request) {
    return journal.answer(request) || click_command(request);
  };
  options.setup = [&](AppHandle app) {
    journal.watch_decisions();
    return trust_server(app, server);
  };
  std::string body = "const R = " + nlohmann::json(remote).dump() +
                     ";\nconst NOWHERE = " + nlohmann::json(nowhere).dump() + ";\n" + kPageHelpers;
  // A remote page is handed over once its response (or its failure) is in, which a busy
  // machine may delay: each step waits for its address to be handed over before the next.
  body += R"js(
    await step('plain link', R + '/link.html',
               () => clickFor(add('<a href="' + R + '/link.html">link</a>')));
    await step('script', R + '/script.html', () => { location.href = R + '/script.html'; });
    await step('form', R + '/form.html', () => add('<form action="' + R + '/form.html">' +
                                         '<input name="q" value="1"></form>').submit());
    await step('post', R + '/post.html', () => add('<form method="post" action="' + R +
                                         '/post.html"><input name="p" value="2"></form>').submit());
    await step('refresh', R + '/refresh.html', () => {
      const meta = document.createElement('meta');
      meta.httpEquiv = 'refresh';
      meta.content = '0;url=' + R + '/refresh.html';
      document.head.appendChild(meta);
    });
    await step('window.open', R + '/popup.html', () => {
      const button = add('<button style="width:80px;height:30px">open</button>');
      button.onclick = () => window.open(R + '/popup.html');
      return clickFor(button);
    });
    await step('blank target', R + '/blank.html', () =>
        clickFor(add('<a target="_blank" href="' + R + '/blank.html">new window</a>')));
    await step('button script', R + '/button.html', () => {
      const button = add('<button style="width:80px;height:30px">go</button>');
      button.onclick = () => { location.assign(R + '/button.html'); };
      return clickFor(button);
    });
    await step('mailto', 'mailto:someone@example.com',
               () => clickFor(add('<a href="mailto:someone@example.com">mail</a>')));
    await step('tel', 'tel:+905550000000', () => { location.href = 'tel:+905550000000'; });
    await step('http', NOWHERE + '/plain', () => { location.href = NOWHERE + '/plain'; });
    // Everything else goes nowhere.
    await nowhere('ftp', 'ftp://example.com/x', () => { location.href = 'ftp://example.com/x'; });
    await nowhere('file', 'file:///etc/passwd', () => { location.href = 'file:///etc/passwd'; });
    await nowhere('own scheme, other host', 'app://elsewhere/index.html',
                  () => { location.href = 'app://elsewhere/index.html'; });
    await nowhere('unknown scheme', 'quillmarrow://davet/abc',
                  () => { location.href = 'quillmarrow://davet/abc'; });
    result = { steps, href: location.href };
  )js";
  options.files["/index.html"] = page_with(body);
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure << journal.text();
  ASSERT_FALSE(run.result.contains("error")) << run.result << journal.text();
  EXPECT_EQ(run.result["href"], "app://localhost/index.html");
  EXPECT_EQ(run.result["steps"],
            (nlohmann::json{"plain link", "script", "form", "post", "refresh", "window.open",
                            "blank target", "button script", "mailto", "tel", "http", "ftp", "file",
                            "own scheme, other host", "unknown scheme"}));
  const std::vector<std::string> expected = {
      remote + "/link.html",  remote + "/script.html",  remote + "/form.html?q=1",
      remote + "/post.html",  remote + "/refresh.html", remote + "/popup.html",
      remote + "/blank.html", remote + "/button.html",  "mailto:someone@example.com",
      "tel:+905550000000",    nowhere + "/plain"};
  // Once each, in order, and nothing else: whatever a step's load still did (its failure,
  // say) came before the next step's navigation was decided, and the last steps hand nothing
  // over.
  EXPECT_EQ(journal.of_kind("handed "), expected);
  // And each of them reached the desktop's browser.
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(browser.opened(expected.size()), sorted);
}

TEST(Navigation, TheOpenersScopeDecides) {
  Journal journal;
  OpenerOptions opener;
  opener.url_patterns = {"https://*"};
  opener.launch = journal.launcher(false);
  ShellOptions options;
  options.plugins.push_back(make_opener_plugin(opener));
  options.handler = [&journal](Request& request) { return journal.answer(request); };
  const std::string nowhere = qm_test::unreachable_base_url().substr(8);  // "127.0.0.1:port"
  // Each step ends with the opener's answer: the address handed over, or its warning that the
  // address is out of its scope.
  options.files["/index.html"] =
      page_with("const AT = " + nlohmann::json(nowhere).dump() + ";\n" + kPageHelpers + R"js(
    await step('in scope', 'https://' + AT + '/in', () => { location.href = 'https://' + AT + '/in'; });
    await step('out of scope', 'http://' + AT + '/out',
               () => { location.href = 'http://' + AT + '/out'; });
    await step('mail', 'mailto:x@example.com', () => { location.href = 'mailto:x@example.com'; });
    result = { steps };
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure << journal.text();
  ASSERT_FALSE(run.result.contains("error")) << run.result << journal.text();
  EXPECT_EQ(run.result["steps"], (nlohmann::json{"in scope", "out of scope", "mail"}));
  EXPECT_EQ(journal.of_kind("handed "), std::vector<std::string>{"https://" + nowhere + "/in"});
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
    return journal.answer(request) || click_command(request);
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
  options.handler = [&journal](Request& request) {
    return journal.answer(request) || click_command(request);
  };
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

}  // namespace
}  // namespace webshell
