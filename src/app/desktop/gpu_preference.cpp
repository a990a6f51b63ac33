#include "app/desktop/gpu_preference.h"

#include <stdlib.h>

#include <algorithm>
#include <system_error>

#include "base/utf8.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Mesa picks the discrete GPU for processes started with DRI_PRIME=1; WebKit's processes take
// the environment of this one. Set only at start-up, before any thread or web view exists:
// setenv is not safe while other threads may read the environment, and the web processes read
// it once when they start anyway, as Windows reads its GPU preference per process start. A value
// the user set is left as it is.
void prefer_gpu_for_web_processes(bool on) {
  if (on && ::getenv("DRI_PRIME") == nullptr) ::setenv("DRI_PRIME", "1", 0);
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

GpuSearch default_gpu_search() {
  return GpuSearch{{"/usr/lib/x86_64-linux-gnu", "/usr/lib"},
                   {"WebKitWebProcess", "WebKitNetworkProcess"}};
}

std::vector<std::string> find_gpu_executables(const GpuSearch& search) {
  std::vector<std::string> found;
  for (const auto& folder : search.folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;  // a folder that cannot be listed is skipped
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      for (const auto& executable : search.executables) {
        const fs::path candidate = it->path() / executable;
        std::error_code file_ec;
        if (!fs::is_regular_file(candidate, file_ec)) continue;
        // The value's name is the path as text; bytes that are not UTF-8 read as U+FFFD, as
        // they are stored.
        auto text = base::to_utf8_lossy(candidate.native());
        if (!contains(found, text)) found.push_back(std::move(text));
      }
    }
  }
  return found;
}

void prune_gpu_entries(Ayar& record, RegistryKey& key) {
  std::vector<std::string> kept;
  for (auto& path : record.yazilan) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
      kept.push_back(std::move(path));
    } else {
      (void)key.remove(path);  // a value already gone leaves the list all the same
    }
  }
  record.yazilan = std::move(kept);
}

void apply_gpu_preference(const GpuSearch& search) {
  Ayar record = load_gpu_settings();
  auto key = RegistryKey::create(gpu_preferences_key);
  if (!key) return;  // nothing written, deleted or saved

  if (record.acik == false) {
    for (const auto& path : record.yazilan) (void)key->remove(path);
    record.yazilan.clear();
  } else {
    for (const auto& path : find_gpu_executables(search)) {
      if (contains(record.yazilan, path)) {
        (void)key->set_text(path, gpu_preference_value);
      } else if (key->get_text(path)) {
        // Someone else's value: never ours to change or delete.
      } else if (key->set_text(path, gpu_preference_value)) {
        record.yazilan.push_back(path);
      }
    }
    prune_gpu_entries(record, *key);
  }
  save_gpu_settings(record);
}

void apply_gpu_preference() {
  apply_gpu_preference(default_gpu_search());
  prefer_gpu_for_web_processes(gpu_tercihi());
}

void gpu_tercihi_ayarla(bool acik, const GpuSearch& search) {
  Ayar record = load_gpu_settings();
  record.acik = acik;
  save_gpu_settings(record);
  apply_gpu_preference(search);
}

void gpu_tercihi_ayarla(bool acik) { gpu_tercihi_ayarla(acik, default_gpu_search()); }

}  // namespace app
