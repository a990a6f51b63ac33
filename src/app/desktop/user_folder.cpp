/*
 * Turns a file path into displayable text with GLib, whose allocated copy is freed after
 * conversion to std::string.
 */
#include "app/desktop/user_folder.h"

#include <glib.h>

#include <memory>

#include "base/c_handle.h"

namespace app {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  base::CHandle<gchar, g_free> text(g_filename_display_name(path.c_str()));
  return text ? std::string(text.get()) : std::string();
}

}  // namespace app
