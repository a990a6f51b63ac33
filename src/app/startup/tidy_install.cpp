#include "app/startup/tidy_install.h"

#include <system_error>
#include <thread>
#include <utility>

#include "app/startup/fatal.h"
#include "app/startup/registry_store.h"
#include "webshell/user_dirs.h"

namespace app {

namespace fs = std::filesystem;

std::vector<fs::path> shortcut_folders() {
  std::vector<fs::path> folders;
  if (auto data = webshell::user_data_dir()) folders.push_back(*data / "applications");
  if (auto desktop = webshell::user_desktop_dir()) folders.push_back(*desktop);
  return folders;
}

void tidy_shortcut(const fs::path& folder) {
  const fs::path old_path = folder / old_shortcut_name;
  std::error_code ec;
  // A shortcut that cannot be looked at (or a dangling link) counts as absent.
  if (!fs::exists(old_path, ec)) return;
  const fs::path new_path = folder / new_shortcut_name;
  if (fs::exists(new_path, ec)) {
    fs::remove(old_path, ec);
  } else if (!ec) {
    fs::rename(old_path, new_path, ec);
  }
}

void tidy_uninstall_entry() {
  auto key = RegistryKey::open_existing(uninstall_key);
  if (!key) return;
  if (key->get_text(display_name_value) == full_display_name) return;
  (void)key->set_text(display_name_value, full_display_name);
}

void tidy_install_entries(const webshell::AppHandle&) {
  for (const auto& folder : shortcut_folders()) tidy_shortcut(folder);
  tidy_uninstall_entry();
}

void tidy_install_thread(TidyInstallJob job) { tidy_install_entries(job.app); }

void start_tidy_install_thread(webshell::AppHandle app) {
  try {
    std::thread(tidy_install_thread, TidyInstallJob{std::move(app)}).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace app
