// Revealing a file in its folder: the desktop's file manager is asked over D-Bus
// (org.freedesktop.FileManager1.ShowItems, which opens the folder with the item selected); when
// none answers within kRevealTimeoutMs, the folder itself is opened with its default handler.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "webshell/bridge/arguments.h"
#include "webshell/bridge/request.h"

namespace webshell {

inline constexpr int kRevealTimeoutMs = 5000;

struct RevealOptions {
  // The file manager's bus name on the session bus; tests run one of their own.
  std::string file_manager = "org.freedesktop.FileManager1";
  // Opens a folder's file:// address; empty: the desktop's default handler.
  std::function<base::Result<void>(const std::string& uri)> open_folder;
};

// An absolute path, as a page names a file or folder.
struct AbsolutePath {
  std::string text;
};
base::Result<AbsolutePath> absolute_path(const Request& request, std::string_view key,
                                         std::string text);
template <>
struct ArgKind<AbsolutePath> : RefinedKind<std::string, absolute_path> {};

// "reveal_item_in_dir" {path}: `path` must name an existing file or folder. Answers null once
// the file manager or the folder's handler took it, or the error of both.
void reveal_item_in_dir(const Responder& responder, const AbsolutePath& path,
                        const RevealOptions& options);

}  // namespace webshell
