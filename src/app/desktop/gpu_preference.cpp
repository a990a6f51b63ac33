#include "app/desktop/gpu_preference.h"

#include <system_error>

#include "app/manifest/app_manifest.h"
#include "base/child_environment.h"
#include "webshell/user_dirs.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// An earlier build kept per-executable GPU values, in the way of the Windows registry, in a
// file of the config folder that nothing on Linux reads. It is this program's own: it goes,
// with its folders when they are left empty.
void remove_earlier_gpu_values() {
  auto config = webshell::user_config_dir();
  if (!config) return;
  const fs::path folder = *config / app_identifier / "registry";
  std::error_code ec;
  fs::remove(folder / "Software%5CMicrosoft%5CDirectX%5CUserGpuPreferences.json", ec);
  if (fs::is_empty(folder, ec)) fs::remove(folder, ec);
  if (fs::is_empty(folder.parent_path(), ec)) fs::remove(folder.parent_path(), ec);
}

// The file as the choice is stored now: the list of per-executable values is always empty.
void store_settings() {
  const auto path = gpu_settings_path();
  if (!path) return;
  std::error_code ec;
  const bool exists = fs::exists(*path, ec);
  Ayar record = load_gpu_settings();
  if (exists && record.yazilan.empty()) return;  // already right: nothing is written
  record.yazilan.clear();
  save_gpu_settings(record);
}

}  // namespace

void apply_gpu_preference(const GpuEnvironmentSource& source) {
  remove_earlier_gpu_values();
  store_settings();
  if (gpu_tercihi()) base::set_own_environment(discrete_gpu_environment(source));
}

void apply_gpu_preference() { apply_gpu_preference(GpuEnvironmentSource{}); }

void gpu_tercihi_ayarla(bool acik) {
  Ayar record = load_gpu_settings();
  record.acik = acik;
  record.yazilan.clear();
  save_gpu_settings(record);
}

}  // namespace app
