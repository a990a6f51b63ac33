#include "app/startup/tidy_install.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "app/manifest/app_manifest.h"
#include "app/startup/desktop_entry.h"
#include "app/startup/fatal.h"
#include "webshell/process_args.h"
#include "webshell/user_dirs.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Desktop entries are a few kilobytes; anything far larger is not one of ours.
constexpr std::uintmax_t max_entry_bytes = 64 * 1024;

// The entry's text when it is a regular file of a sane size (not a link: the file it points at
// is tidied in its own folder, if at all).
std::optional<std::string> read_entry(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > max_entry_bytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

// Replaces the file through a temporary name in its folder, keeping its permission bits (an
// entry on the desktop must stay executable to be started).
void write_entry(const fs::path& path, const std::string& text) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  const fs::path temporary = path.string() + ".qm-yeni." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return;
    }
  }
  std::error_code ec;
  ::chmod(temporary.c_str(), info.st_mode & 07777);
  fs::rename(temporary, path, ec);
  if (ec) fs::remove(temporary, ec);
}

bool starts_program(const std::optional<std::string>& exec, const fs::path& program) {
  if (!exec || program.empty()) return false;
  auto started = exec_program(*exec);
  if (!started || started->empty()) return false;
  if (started->find('/') == std::string::npos) {
    char* found = g_find_program_in_path(started->c_str());
    if (!found) return false;
    started = found;
    g_free(found);
  }
  std::error_code ec;
  return fs::equivalent(*started, program, ec);
}

struct OwnEntry {
  fs::path path;
  DesktopEntryText entry;
};

std::optional<OwnEntry> own_entry(const fs::path& folder, std::string_view name,
                                  const fs::path& program) {
  const fs::path path = folder / name;
  auto text = read_entry(path);
  if (!text || !is_own_entry(*text, name, program)) return std::nullopt;
  return OwnEntry{path, DesktopEntryText(std::move(*text))};
}

void tidy_folder(const fs::path& folder, bool hide_twin, const fs::path& program) {
  auto installer = own_entry(folder, installer_entry_name, program);
  auto older = own_entry(folder, older_entry_name, program);
  if (installer && installer->entry.set_with_translations("Name", full_display_name))
    write_entry(installer->path, installer->entry.text());
  if (!older) return;
  if (installer && !hide_twin) {
    std::error_code ignored;
    fs::remove(older->path, ignored);
    return;
  }
  bool changed = older->entry.set_with_translations("Name", full_display_name);
  // Once renamed, an older entry no longer shows the old name it was recognised by: the key
  // marks it as the program's own from now on, as every entry the program writes is marked.
  if (changed) older->entry.set(own_entry_key, app_identifier);
  if (installer) changed = older->entry.set("NoDisplay", "true") || changed;
  if (changed) write_entry(older->path, older->entry.text());
}

}  // namespace

TidySettings default_tidy_settings() {
  TidySettings settings;
  if (auto data = webshell::user_data_dir()) settings.applications = *data / "applications";
  settings.desktop = webshell::user_desktop_dir();
  settings.program = webshell::own_executable();
  return settings;
}

bool is_own_entry(std::string_view text, std::string_view file_name, const fs::path& program) {
  const DesktopEntryText entry{std::string(text)};
  if (const auto id = entry.get(own_entry_key)) return *id == app_identifier;
  return file_name == older_entry_name && entry.get("Name") == old_display_name &&
         starts_program(entry.get("Exec"), program);
}

void tidy_install_entries(const TidySettings& settings) {
  if (settings.applications) tidy_folder(*settings.applications, true, settings.program);
  if (settings.desktop) tidy_folder(*settings.desktop, false, settings.program);
}

void start_tidy_install_thread() {
  try {
    std::thread([] { tidy_install_entries(default_tidy_settings()); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace app
