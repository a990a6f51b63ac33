// What the navigation tests share: the desktop's stand-in browser and mail client, a test
// server the web view trusts, real clicks, a journal of the policy's decisions, hand-overs and
// log, and page helpers that wait for each step's outcome.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"
#include "patience.h"
#include "shell_harness.h"
#include "temp_dir.h"
#include "test_server.h"
#include "webshell/plugins/opener.h"

namespace webshell::testing {

// The desktop's browser and mail client for this process: a desktop entry that GIO picks for
// http, https, mailto and tel, whose program appends each address it is given to a file.
// Must be made before GLib first reads the XDG folders (each test runs in its own process).
class FakeBrowser {
 public:
  FakeBrowser() {
    namespace fs = std::filesystem;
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

  std::filesystem::path log() const { return dir_.path() / "opened.txt"; }

  // The addresses opened so far (sorted), once `count` have arrived (or after
  // qm_test::patience()).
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

// What the window did about each address, in order, as the test sees it: every navigation it was
// asked to decide ("asked <address>", once watch_decisions() is on), every hand-over to the
// desktop ("handed <address>"), and every line of the log ("logged <text>": the policy names
// what it refused and dropped, the opener what is out of its scope). A step of a page ends at
// the hand-over or log line its action must bring: a negative step ("nothing goes") is over
// once the policy has decided against it, and that decision is the entry.
class Journal {
 public:
  Journal() {
    base::log::set_sink(
        [this](const base::log::Record& record) { add("logged " + std::string(record.text)); });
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
  // The opener's launch: records the hand-over, then hands over as the program does (to the
  // FakeBrowser), or, without `for_real`, not at all.
  std::function<base::Result<void>(const std::string&)> launcher(bool for_real) {
    return [this, for_real](const std::string& url) -> base::Result<void> {
      add("handed " + url);
      return for_real ? launch_for_user(url) : base::Result<void>();
    };
  }
  // The URL opener of `patterns`, launching through launcher(true).
  std::unique_ptr<Plugin> opener(std::vector<std::string> patterns = default_url_patterns()) {
    OpenerOptions options;
    options.url_patterns = std::move(patterns);
    options.launch = launcher(true);
    return make_opener_plugin(std::move(options));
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
  bool logged(std::string_view part) const {
    const auto lines = of_kind("logged ");
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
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

// Lets the web view trust the test server's certificate, so that a remote page would really
// load if the policy let it.
inline base::Result<void> trust_server(AppHandle app, const qm_test::TestServer& server) {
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
inline void click_at(WebKitWebView* view, double x, double y) {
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
inline bool click_command(Request& request) {
  if (request.name != "click") return false;
  const auto& args = std::get<nlohmann::json>(request.payload);
  const double x = args.value("x", 0.0), y = args.value("y", 0.0);
  auto done = request.app.window("main")->with_webview(
      [x, y](WebKitWebView* view) { click_at(view, x, y); });
  request.responder.resolve(done.ok());
  return true;
}

// The page's test commands: "click" and "journal" (the entries of `journal` so far).
inline std::function<bool(Request&)> navigation_commands(Journal& journal) {
  return [&journal](Request& request) { return journal.answer(request) || click_command(request); };
}

// In the page (with the page's `until`, see page_waits()): click an element for real, at its
// centre; add a piece of HTML; and the steps, each of which waits for the outcome its action
// must bring before the next begins, and notes whether the window left the page:
//   step(name, address, act): a hand-over of `address` or a log line naming it;
//   handed(name, act): one more address reached the desktop;
//   dropped(name, uri, act): the policy dropped `uri` (it reached no desktop);
//   refused(name, uri, act): the policy refused to go to `uri` at all (these two wait for the
//     log line to be there, so their act may be empty when something else set it off);
//   nowhere(name, uri, act): a navigation that must go nowhere, even where the web view drops
//     it before it asks the policy (a local file, say). It is followed by a positive step: a
//     frame of the page's own goes to an address the policy refuses, queued after it (script
//     navigations are started in the order they were queued): once that refusal is in, the
//     first navigation has been started and, had the policy been asked, decided. It was let
//     through when the policy was asked and did not refuse it (needs watch_decisions()).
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
    const journal = () => K.core.invoke('journal');
    const count = async (test) => (await journal()).filter(test).length;
    const note = (name, extra = '') =>
        steps.push(name + (location.href === start ? '' : ' left the page') + extra);
    const outcomes = (address) => count((entry) =>
        (entry.startsWith('handed ') || entry.startsWith('logged ')) && entry.includes(address));
    const logs = (text) => count((entry) => entry.startsWith('logged ') && entry.includes(text));
    const step = async (name, address, act) => {
      const before = await outcomes(address);
      await act();
      await until(async () => (await outcomes(address)) > before, 'the outcome of ' + address);
      note(name);
    };
    const handed = async (name, act) => {
      const handovers = () => count((entry) => entry.startsWith('handed '));
      const before = await handovers();
      await act();
      await until(async () => (await handovers()) > before, 'a hand-over for ' + name);
      note(name);
    };
    // Each address these are used for is a step's own, so the line's presence is its outcome
    // (an act may be empty: what the step waits for may have been set off before).
    const logStep = async (name, text, act) => {
      await act();
      await until(async () => (await logs(text)) > 0, '"' + text + '"');
      note(name);
    };
    const dropped = (name, uri, act) => logStep(name, 'dropped ' + uri + ' (', act);
    const refused = (name, uri, act) => logStep(name, 'refused a navigation to ' + uri, act);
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
      const entries = await journal();
      const asked = entries.includes('asked ' + address);
      const refusal = entries.some((e) => e.startsWith('logged ') &&
                                          e.endsWith(' refused a navigation to ' + address));
      note(name, asked && !refusal ? ' was let through' : '');
    };
)js";

}  // namespace webshell::testing
