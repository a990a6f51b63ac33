/*
 * Carries window commands and events from the program to the GTK main thread. Both handles share
 * one AppState; a WindowHandle adds only a label and looks its window up at each use, so it may
 * outlive the window. Work from other threads goes through post_to_main, and only with_webview
 * waits for the outcome. emit_event first runs native handlers on the caller's thread, then queues
 * a script for the pages that listen. Labels and native listeners are guarded by their own
 * mutexes; windows and page listeners have no lock and belong to the main thread.
 */
#include "webshell/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <future>

#include "webshell/app_state.h"
#include "webshell/main_thread.h"
#include "webshell/native_window.h"
#include "webshell/user_dirs.h"

namespace webshell {

nlohmann::json to_json(const Monitor& monitor) {
  // Each braced pair led by a string becomes an object member, so the nested lists give objects
  // and not arrays.
  return {{"name", monitor.name},
          {"position", {{"x", monitor.x}, {"y", monitor.y}}},
          {"size", {{"width", monitor.width}, {"height", monitor.height}}},
          {"scaleFactor", monitor.scale_factor}};
}

base::Result<std::filesystem::path> app_data_dir_for(std::string_view identifier) {
  // An empty identifier would otherwise name the data folder shared by all of the user's
  // applications.
  if (identifier.empty()) return base::err("the application has no identifier");
  auto base = user_data_dir();
  if (!base) return std::move(base).take_error();
  return *base / std::string(identifier);
}

// ---- WindowHandle ----

WindowHandle::WindowHandle(std::shared_ptr<AppState> state, std::string label)
    : state_(std::move(state)), label_(std::move(label)) {}

namespace {

const char* const kWindowGone = "window not found";

}  // namespace

base::Result<void> WindowHandle::with_webview(std::function<void(WebKitWebView*)> job) const {
  if (!state_) return base::err(kWindowGone);
  // Waiting on the main thread would block the loop that has to run the job, so there the job is
  // called directly.
  if (state_->on_main_thread()) {
    NativeWindow* window = find_window(*state_, label_);
    if (!window) return base::err(kWindowGone);
    job(window->webview);
    return {};
  }
  // One-shot channel back to the caller. A job the loop never runs is
  // destroyed unrun, which breaks the promise: the caller then gets an error.
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  post_to_main([state = state_, label = label_, job = std::move(job), done]() {
    // The lookup happens when the job runs, since the window may close while the job is queued;
    // the promise then carries false and the caller gets kWindowGone.
    NativeWindow* window = find_window(*state, label);
    if (window) job(window->webview);
    done->set_value(window != nullptr);
  });
  // The queued job must hold the last reference to the promise. With this one kept, a job dropped
  // unrun would break nothing and get() would wait forever.
  done.reset();
  try {
    if (!result.get()) return base::err(kWindowGone);
  } catch (const std::future_error&) {
    return base::err("the event loop has ended");
  }
  return {};
}

void WindowHandle::unminimize() const {
  if (!state_) return;
  post_to_main([state = state_, label = label_] {
    if (NativeWindow* window = find_window(*state, label)) window_unminimize(*window);
  });
}

void WindowHandle::set_focus() const {
  if (!state_) return;
  post_to_main([state = state_, label = label_] {
    NativeWindow* window = find_window(*state, label);
    if (!window) return;
    // Read when the job runs, not when set_focus was called: a job that runs after the handover
    // has ended finds no activation and passes null.
    const auto& activation = state->pending_activation;
    window_focus(*window, activation ? &*activation : nullptr);
  });
}

base::Result<void> WindowHandle::set_fullscreen(bool on) const {
  // The window map has no lock, which is why this and the commands below look the window up
  // directly and must stay on the main thread. A detached handle and a closed window give the same
  // error.
  NativeWindow* window = state_ ? find_window(*state_, label_) : nullptr;
  if (!window) return base::err(kWindowGone);
  window_set_fullscreen(*window, on);
  return {};
}

base::Result<bool> WindowHandle::is_fullscreen() const {
  NativeWindow* window = state_ ? find_window(*state_, label_) : nullptr;
  if (!window) return base::err(kWindowGone);
  return window_is_fullscreen(*window);
}

base::Result<void> WindowHandle::set_decorations(bool on) const {
  NativeWindow* window = state_ ? find_window(*state_, label_) : nullptr;
  if (!window) return base::err(kWindowGone);
  window_set_decorations(*window, on);
  return {};
}

base::Result<void> WindowHandle::set_position(int x, int y) const {
  NativeWindow* window = state_ ? find_window(*state_, label_) : nullptr;
  if (!window) return base::err(kWindowGone);
  window_set_position(*window, x, y);
  return {};
}

base::Result<std::optional<Monitor>> WindowHandle::current_monitor() const {
  NativeWindow* window = state_ ? find_window(*state_, label_) : nullptr;
  if (!window) return base::err(kWindowGone);
  return window_current_monitor(*window);
}

// ---- AppHandle ----

AppHandle::AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

const AppConfig& AppHandle::config() const { return state_->config; }

namespace {

// Delivers one event to the page listeners of every window. Main thread.
void deliver_to_pages(AppState& state, const std::string& event,
                      const nlohmann::ordered_json& payload,
                      const std::optional<std::string>& only_label) {
  for (auto& [label, listeners] : state.page_listeners) {
    if (only_label && label != *only_label) continue;
    const auto it = listeners.find(event);
    // unlisten on the page side may leave an empty set of ids behind; it counts as no listener.
    if (it == listeners.end() || it->second.empty()) continue;
    NativeWindow* window = find_window(state, label);
    if (!window) continue;
    const char* uri = webkit_web_view_get_uri(window->webview);
    // The address is null until the view has loaded something. A window showing a foreign page is
    // skipped, so the payload is not sent to it.
    if (!uri || !is_app_origin(state.config, uri)) continue;
    // One script serves all listeners of the window: with ids 3 and 7 the message ends in
    // "ids":[3,7], and the page side gets both in a single deliver call.
    const nlohmann::ordered_json message = {
        {"event", event}, {"payload", payload}, {"ids", it->second}};
    // The page checks its own origin again: the web view may have moved on
    // between this check and the script's run.
    const std::string script =
        "if (location.protocol === " + nlohmann::json(state.config.scheme + ":").dump() +
        " && window.__KABUK_IPC__) window.__KABUK_IPC__.deliver(" +
        message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(window->webview, script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

}  // namespace

void emit_event(const std::shared_ptr<AppState>& state, std::string_view event,
                const nlohmann::ordered_json& payload, std::optional<std::string> only_label) {
  if (!state) return;
  std::vector<std::function<void(const nlohmann::ordered_json&)>> natives;
  {
    // Handlers are copied under the lock and called after it is released, because one that calls
    // listen or unlisten would otherwise lock the same mutex twice. A handler removed after the
    // copy still gets this event.
    std::lock_guard lock(state->listeners_mutex);
    for (const auto& listener : state->native_listeners) {
      if (listener.event == event) natives.push_back(listener.handler);
    }
  }
  for (const auto& handler : natives) handler(payload);
  // The job owns copies of the event name and payload, as the caller's references may be gone by
  // the time the loop runs it.
  post_to_main([state, event = std::string(event), payload, only_label = std::move(only_label)] {
    deliver_to_pages(*state, event, payload, only_label);
  });
}

void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  emit_event(state_, event, payload, std::nullopt);
}

std::uint64_t AppHandle::listen(
    std::string event, std::function<void(const nlohmann::ordered_json& payload)> handler) const {
  // Ids start at 1, so 0 means that nothing was registered, and unlisten(0) removes nothing.
  if (!state_) return 0;
  const auto id = state_->next_listener_id++;
  std::lock_guard lock(state_->listeners_mutex);
  state_->native_listeners.push_back({id, std::move(event), std::move(handler)});
  return id;
}

void AppHandle::unlisten(std::uint64_t id) const {
  if (!state_) return;
  std::lock_guard lock(state_->listeners_mutex);
  std::erase_if(state_->native_listeners, [id](const auto& listener) { return listener.id == id; });
}

std::optional<WindowHandle> AppHandle::window(std::string_view label) const {
  if (!state_) return std::nullopt;
  // Asks the locked set of labels and not the window map, which only the main thread may touch.
  // The window can still close after this check; the handle's own calls then deal with it.
  std::lock_guard lock(state_->labels_mutex);
  if (!state_->labels.contains(std::string(label))) return std::nullopt;
  return WindowHandle(state_, std::string(label));
}

std::vector<std::string> AppHandle::window_labels() const {
  if (!state_) return {};
  std::lock_guard lock(state_->labels_mutex);
  return {state_->labels.begin(), state_->labels.end()};
}

std::vector<Monitor> AppHandle::available_monitors() const { return display_monitors(); }

void AppHandle::run_on_main(std::function<void()> job) const { post_to_main(std::move(job)); }

base::Result<std::filesystem::path> AppHandle::app_data_dir() const {
  if (!state_) return base::err("no application");
  return app_data_dir_for(state_->config.identifier);
}

void AppHandle::exit(int code) const {
  if (!state_) return;
  post_to_main([state = state_, code] {
    state->exit_code = code;
    // Clearing the flag makes a second exit only replace the code, without quitting the loop
    // twice. Before the loop runs, the code is stored and nothing is quit.
    if (state->loop_running) {
      state->loop_running = false;
      gtk_main_quit();
    }
  });
}

}  // namespace webshell
