// Internal: the state behind AppHandle and WindowHandle. Not part of the API.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/builder.h"
#include "webshell/config.h"
#include "webshell/media/media_server.h"
#include "webshell/native_window.h"
#include "webshell/plugin.h"
#include "webshell/plugins/resources/resource_table.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace webshell {

struct AppState {
  AppConfig config;
  std::vector<std::unique_ptr<Plugin>> plugins;  // registration order
  std::function<bool(Request&)> invoke_handler;
  AccessCheck access_check;
  std::thread::id main_thread;
  std::string bridge_token;  // per-process secret the bridge puts on every message
  // Hands an address the pages may not load to the desktop; set by the URL opener while the
  // app is built (its scope decides). Unset: such addresses are dropped. Main thread.
  std::function<void(const std::string& uri)> open_external;

  // What the desktop gave this launch to bring a window forward (XDG_ACTIVATION_TOKEN,
  // DESKTOP_STARTUP_ID), read before GTK takes them; a later launch hands its own over.
  WindowActivation launch_activation;

  // The pages' media, while the loop runs; none when the config wants none or it could not
  // start. Set before the windows are made, reset after the loop ends.
  std::unique_ptr<MediaServer> media_server;

  // Main thread only.
  WebKitWebContext* web_context = nullptr;
  // Stops top-frame loads of remote documents before they are sent (top_frame_filter.h); added
  // to every window's content. None when it could not be compiled: the navigation policy's
  // response check then stands alone.
  WebKitUserContentFilter* top_frame_filter = nullptr;
  // The activation of the later launch being handed over, while it is handled: every window
  // brought to the front meanwhile uses it. (A repeated use is harmless: a Wayland compositor
  // ignores a token it has seen, and on X11 a plain present would drop the window's startup id
  // again.)
  std::optional<WindowActivation> pending_activation;
  std::map<std::string, std::unique_ptr<NativeWindow>> windows;  // by label
  int exit_code = 0;
  bool loop_running = false;
  ResourceTable resources;  // the pages' native objects by id

  // Labels of the open windows, readable from any thread.
  mutable std::mutex labels_mutex;
  std::set<std::string> labels;

  // Native event listeners.
  struct NativeListener {
    std::uint64_t id;
    std::string event;
    std::function<void(const nlohmann::ordered_json&)> handler;
  };
  mutable std::mutex listeners_mutex;
  std::vector<NativeListener> native_listeners;
  // Page listeners: window label -> listener ids by event. Reset when the page navigates.
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> page_listeners;
  std::atomic<std::uint64_t> next_listener_id{1};

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
};

}  // namespace webshell

namespace webshell {

// Native listeners of `event` run here, on the caller's thread; page listeners
// (of one window when `only_label` is set) get it on the main thread.
void emit_event(const std::shared_ptr<AppState>& state, std::string_view event,
                const nlohmann::ordered_json& payload, std::optional<std::string> only_label);

}  // namespace webshell
