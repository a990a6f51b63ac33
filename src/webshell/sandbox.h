// The web processes run inside bubblewrap where the system allows it. WebKit aborts the whole
// program when its bubblewrap launch fails, so the framework tries bubblewrap once, up front,
// with the namespaces and mounts that WebKit asks for, and turns the sandbox on only when that
// worked; otherwise it writes one warning and the pages run without it.
#pragma once

#include <chrono>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace webshell {

struct SandboxProbe {
  bool usable = false;
  std::string reason;  // why not, for the warning
};

// Where WebKit looks for its helpers (fixed when WebKit was built).
inline constexpr const char* kBubblewrapPath = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";

// Runs `/bin/true` through bubblewrap with new PID, IPC, UTS and network namespaces and fresh
// /proc, /dev and /tmp mounts; waits at most `limit`. `bwrap` and `dbus_proxy` are the helper
// paths (tests point them elsewhere).
SandboxProbe probe_sandbox(const std::string& bwrap = kBubblewrapPath,
                           const std::string& dbus_proxy = kDbusProxyPath,
                           std::chrono::milliseconds limit = std::chrono::seconds(5));

// The variable with which the environment turns WebKit's sandbox off, whatever the program asks.
inline constexpr const char* kSandboxOffVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// Why the environment keeps the sandbox off, given the value of kSandboxOffVariable (null when
// unset): WebKit takes any value but "0", the empty one too, as "off". Empty when it does not.
std::string sandbox_off_by_environment(const char* value);

// Enables WebKit's web-process sandbox on `context` when the environment does not turn it off
// and probe_sandbox() allows it; otherwise writes one warning, "web pages run without the
// bubblewrap sandbox: <why>", to standard error and to the log. Call before the context starts
// a web process. Returns whether the sandbox is on.
bool enable_sandbox_if_possible(WebKitWebContext* context);

}  // namespace webshell
