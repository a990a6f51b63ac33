// The desktop entry through which the desktop starts this program for links of its schemes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webshell {

// True for a URI scheme as URLs write it: a letter, then letters, digits, "+", "-" or ".".
bool valid_link_scheme(std::string_view scheme);

// The Exec value that starts `executable` with the link ("%u"): the path quoted and escaped
// as desktop entries require, so that no character of it is read as a field code, a quote
// or a second argument. None for a relative path or one holding a control character.
std::optional<std::string> desktop_exec_line(std::string_view executable);

// A hidden desktop entry ("NoDisplay") of `name` that starts `executable` with one link and
// declares "x-scheme-handler/<scheme>" for each scheme, followed by `extra_keys` (the app's own
// "X-" keys, say). None when the path cannot be written (see desktop_exec_line), a scheme is
// not valid_link_scheme, there is no scheme, or an extra key is not a plain key name.
std::optional<std::string> scheme_handler_entry(
    std::string_view name, std::string_view executable, const std::vector<std::string>& schemes,
    const std::vector<std::pair<std::string, std::string>>& extra_keys = {});

// "<identifier>-handler.desktop": a file of its own, so that a desktop entry an installer
// gives the program under its identifier is never hidden or replaced by it.
std::string scheme_handler_file_name(std::string_view identifier);

// "<identifier>.desktop": the entry an installer gives the program.
std::string installed_entry_file_name(std::string_view identifier);

// True when the desktop entry `text` declares "x-scheme-handler/<scheme>" for every scheme in
// the MimeType key of its "[Desktop Entry]" group: that entry then registers the schemes itself.
bool entry_declares_schemes(std::string_view text, const std::vector<std::string>& schemes);

}  // namespace webshell
