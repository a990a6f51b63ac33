// The deep-link facility ("deep-link"): the app's link schemes, from its plugin setting
// "deep-link" ({"desktop": {"schemes": ["myapp"]}}), registered with the desktop through a
// hidden desktop entry; the link the program was started with (its current link); and the
// link of every later launch, recorded as current and sent as kNewUrlEvent.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "webshell/plugin.h"

namespace webshell {

// Payload: a JSON array of link texts (each in its standard URL form).
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// The desktop schemes of a "deep-link" setting, lower case; entries that are not a scheme
// are left out. Empty when the setting has none.
std::vector<std::string> deep_link_schemes(const nlohmann::json& setting);

// The link a command line (program path first) carries: exactly one argument, parsing as a
// URL of one of `schemes`. Its standard text (scheme in lower case), or none.
std::optional<std::string> link_of_command_line(const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& schemes);

struct DeepLinkOptions {
  // The command line the current link is read from; none: this process's own.
  std::optional<std::vector<std::string>> arguments;
  // The program the desktop entry starts; empty: this process's executable.
  std::string executable;
  // Further keys of the desktop entry, such as the app's own mark of its entries.
  std::vector<std::pair<std::string, std::string>> entry_keys;
  // Runs a desktop tool (argument vector, looked up in PATH) as best effort: its result is
  // not waited for. The default starts it in the background with its output discarded.
  std::function<void(const std::vector<std::string>& argv)> run_tool;
};

std::unique_ptr<Plugin> make_deep_link_plugin(DeepLinkOptions options = {});

// The operations of the facility in a running app; each fails when the plugin is not
// registered.
//
// Writes "<data home>/applications/<identifier>-handler.desktop" for every configured scheme;
// when its text changed, asks update-desktop-database and xdg-mime (best effort) to make it
// the desktop's handler. Nothing to do without schemes. When an installer's entry
// "<identifier>.desktop" in that folder declares every scheme, it is the handler: the hidden
// entry is removed instead of written.
base::Result<void> register_link_schemes(const AppHandle& app);
// The links of the start-up command line, or those of the latest later launch that had one;
// none when there was no link.
base::Result<std::optional<std::vector<std::string>>> current_links(const AppHandle& app);

}  // namespace webshell
