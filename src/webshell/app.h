// Handles to the running application and its windows. Cheap to copy; usable from
// any thread unless a member says otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace webshell {

struct AppConfig;
struct AppState;  // internal

// A monitor as the pages see it: positions and sizes in physical pixels.
struct Monitor {
  std::string name;
  int x = 0, y = 0;
  int width = 0, height = 0;
  double scale_factor = 1.0;
};
nlohmann::json to_json(
    const Monitor& monitor);  // {name, position:{x,y}, size:{width,height}, scaleFactor}

// What the desktop hands a launch so that its window may come forward: the Wayland
// activation token and the X11 startup-notification id; empty when not given.
struct WindowActivation {
  std::string token;       // XDG_ACTIVATION_TOKEN
  std::string startup_id;  // DESKTOP_STARTUP_ID
  bool empty() const { return token.empty() && startup_id.empty(); }
};

class WindowHandle {
 public:
  WindowHandle(std::shared_ptr<AppState> state, std::string label);
  const std::string& label() const { return label_; }

  // Runs `job` with the window's native web view on the main thread and waits
  // for it (directly when called on the main thread). Fails when the window is
  // gone or the loop has ended; `job` has then been released without running.
  // Never call from the main thread's nested waits.
  base::Result<void> with_webview(std::function<void(WebKitWebView*)> job) const;

  // Window commands: from the main thread they act at once, from any other
  // thread they are queued as messages to the loop. Errors are dropped. While a later
  // launch is handed over, set_focus uses that launch's activation from the desktop.
  void unminimize() const;
  void set_focus() const;

  // Main thread only (the window plugin's commands run there).
  base::Result<void> set_fullscreen(bool on) const;
  base::Result<bool> is_fullscreen() const;
  base::Result<void> set_decorations(bool on) const;
  base::Result<void> set_position(int x, int y) const;  // physical pixels, outer top-left
  base::Result<std::optional<Monitor>> current_monitor() const;

 private:
  std::shared_ptr<AppState> state_;
  std::string label_;
};

class AppHandle {
 public:
  AppHandle() = default;  // detached: no application behind it (tests of pure code)
  explicit AppHandle(std::shared_ptr<AppState> state);

  bool attached() const { return state_ != nullptr; }
  const AppConfig& config() const;  // requires attached()

  // Reaches every page listener of `event` (delivered on the main thread) and
  // every native listener (called inside emit, on the caller's thread).
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  // Native listener; the id is for unlisten.
  std::uint64_t listen(std::string event,
                       std::function<void(const nlohmann::ordered_json& payload)> handler) const;
  void unlisten(std::uint64_t id) const;

  std::optional<WindowHandle> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  // Main thread only: every monitor of the display, physical pixels.
  std::vector<Monitor> available_monitors() const;

  // Queues `job` to run on the main thread inside the loop (runs it before
  // returning when called on the main thread itself).
  void run_on_main(std::function<void()> job) const;

  // $XDG_DATA_HOME (default ~/.local/share) followed by the identifier.
  base::Result<std::filesystem::path> app_data_dir() const;

  // Starts the same executable with the same arguments, then exits with 0.
  [[noreturn]] void restart() const;
  // Ends the loop (the process exits with 0) and starts `executable` with this process's
  // arguments in its place: a new version of the program that an installer has put there.
  // The new process is held until this one is gone, so that it becomes the running copy
  // instead of handing its launch to this ending one.
  void restart_into(std::string executable) const;
  // Ends the loop; the process then exits with `code` (or Builder::run returns,
  // when the builder was told to keep the process).
  void exit(int code) const;

  // Framework-internal state (plugins of this library and its tests use it).
  std::shared_ptr<AppState> state() const { return state_; }

 private:
  std::shared_ptr<AppState> state_;
};

// The per-user data folder of an identifier, from the environment.
base::Result<std::filesystem::path> app_data_dir_for(std::string_view identifier);

}  // namespace webshell
