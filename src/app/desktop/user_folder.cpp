#include "app/desktop/user_folder.h"

#include <glib.h>

#include <memory>

namespace app {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_filename_display_name(path.c_str()), g_free);
  return text ? std::string(text.get()) : std::string();
}

}  // namespace app
