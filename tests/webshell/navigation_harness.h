// What the navigation tests share: the desktop's stand-in browser and mail client, a test
// server the web view trusts, real clicks, the policy's log, and page helpers that wait for
// each step's outcome.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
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

  // The addresses opened so far (sorted), once `count` have arrived (or a generous time has
  // passed).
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

// The URL opener, with every address it hands to the desktop also recorded here in order (the
// launch itself goes to the desktop, the FakeBrowser above).
struct OpenerRecord {
  std::mutex mutex;
  std::vector<std::string> addresses;

  std::unique_ptr<Plugin> plugin(std::vector<std::string> patterns = default_url_patterns()) {
    OpenerOptions options;
    options.url_patterns = std::move(patterns);
    options.launch = [this](const std::string& url) {
      {
        std::lock_guard lock(mutex);
        addresses.push_back(url);
      }
      return launch_for_user(url);
    };
    return make_opener_plugin(std::move(options));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return addresses;
  }
};

// Records the log's texts (the policy names what it refused and dropped).
struct LogRecorder {
  LogRecorder() {
    base::log::set_sink([this](const base::log::Record& record) {
      std::lock_guard lock(mutex);
      texts.emplace_back(record.text);
    });
  }
  ~LogRecorder() { base::log::set_sink({}); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;
  bool any_containing(const std::string& part) {
    std::lock_guard lock(mutex);
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return text.find(part) != std::string::npos;
    });
  }
  std::mutex mutex;
  std::vector<std::string> texts;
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

// The page's test commands: "click" {x, y} (a real click at viewport coordinates), "opened"
// (the addresses handed to the desktop so far, with `record`), "logged" {text} (whether the log
// has a line containing it, with `log`).
inline std::function<bool(Request&)> navigation_commands(OpenerRecord* record = nullptr,
                                                         LogRecorder* log = nullptr) {
  return [record, log](Request& request) {
    const auto& args = std::get<nlohmann::json>(request.payload);
    if (request.name == "click") {
      const double x = args.value("x", 0.0), y = args.value("y", 0.0);
      auto done = request.app.window("main")->with_webview(
          [x, y](WebKitWebView* view) { click_at(view, x, y); });
      request.responder.resolve(done.ok());
      return true;
    }
    if (request.name == "opened" && record) {
      request.responder.resolve(record->all());
      return true;
    }
    if (request.name == "logged" && log) {
      request.responder.resolve(log->any_containing(args.value("text", std::string("\x01"))));
      return true;
    }
    return false;
  };
}

// In the page: click an element for real, at its centre; add HTML; and the steps, each of
// which waits (within a bound) for its own outcome before the next begins:
//   handed(name, act): one more address reached the desktop;
//   dropped(name, uri, act): the policy dropped `uri` (it reached no desktop);
//   refused(name, uri, act): the policy refused to go to `uri` at all.
// A step records its name, with " never ..." when its outcome did not come and " left the
// page" when the window is no longer on the page it started on.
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
    const until = async (check) => {
      for (let i = 0; i < 600; i++) {
        if (await check()) return true;
        await wait(50);
      }
      return false;
    };
    const note = (name, ok, missing) => {
      steps.push(name + (ok ? '' : ' never ' + missing) + (location.href === start ? '' : ' left the page'));
    };
    const handed = async (name, act) => {
      const before = (await K.core.invoke('opened')).length;
      await act();
      note(name, await until(async () => (await K.core.invoke('opened')).length > before), 'handed');
    };
    const dropped = async (name, uri, act) => {
      await act();
      note(name, await until(() => K.core.invoke('logged', { text: 'dropped ' + uri + ' (' })), 'dropped');
    };
    const refused = async (name, uri, act) => {
      await act();
      note(name, await until(() => K.core.invoke('logged', { text: 'refused a navigation to ' + uri })), 'refused');
    };
)js";

}  // namespace webshell::testing
