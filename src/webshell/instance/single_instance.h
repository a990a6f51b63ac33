// One running copy per user and application identifier. The first copy owns a Unix socket in
// a private (0700) folder under $XDG_RUNTIME_DIR, guarded by a lock file that it holds for its
// whole life; a later copy sends it its argument list and working folder, waits for the
// receipt and ends with exit code 0 before any window exists.
//
// A Unix socket rather than a session-bus name: it needs no bus (a bare X session, a
// container), the kernel tells each side the other's user (SO_PEERCRED), and the lock file
// makes a socket left behind by a copy that died harmless: the lock went with that process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "webshell/instance/hand_over.h"
#include "webshell/plugin.h"

namespace webshell {

// Called on the main thread of the running copy for every later launch: the later copy's
// complete command line (program path first) and its working folder.
using SecondInstanceCallback = std::function<void(
    AppHandle app, const std::vector<std::string>& arguments, const std::string& working_folder)>;

// The listening side, owned by the running copy. Hand-overs are read on the default GLib main
// context and passed to `on_hand_over` there; watching starts at low priority once the loop
// runs, so the app's setup has run before the first hand-over is delivered. Connections of
// another user, or longer than kMaxHandOverBytes, or silent for a few seconds, are dropped.
// Destroying it removes the socket and releases the lock.
class InstanceListener {
 public:
  struct Impl;
  explicit InstanceListener(std::unique_ptr<Impl> impl);
  ~InstanceListener();
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;

 private:
  std::unique_ptr<Impl> impl_;
};

struct HandedOver {};  // a running copy took the launch: this process should end
using InstanceClaim = std::variant<std::unique_ptr<InstanceListener>, HandedOver>;

// Either hands `launch` to the running copy of `identifier`, or becomes the running copy.
// `runtime_dir` holds the private folder named by the identifier. A copy that holds the lock
// but does not take the launch (it is starting or ending) is tried again for a few seconds.
base::Result<InstanceClaim> claim_instance(const std::filesystem::path& runtime_dir,
                                           const std::string& identifier, const HandOver& launch,
                                           std::function<void(HandOver)> on_hand_over);

// $XDG_RUNTIME_DIR; GLib's per-user fall-back when it is not set.
std::filesystem::path default_runtime_dir();

struct SingleInstanceOptions {
  std::filesystem::path runtime_dir;  // empty: default_runtime_dir()
  // Runs when a running copy took this launch; the default ends the process with exit code 0.
  std::function<void()> on_handed_over;
};

// The single-instance facility ("single-instance"): register it first, so that a later copy
// ends before the other plugins build anything. A hand-over reaches every plugin's
// on_second_launch, then `callback`.
std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback,
                                                    SingleInstanceOptions options = {});

}  // namespace webshell
