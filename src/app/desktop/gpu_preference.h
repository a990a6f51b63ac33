// The GPU preference for the web view's processes, applied before any web view exists.
//
// The preference is kept per executable in the registry store under the key
// "Software\Microsoft\DirectX\UserGpuPreferences", one text value "GpuPreference=2;" per
// web-view executable path. The values this shell created are listed in Ayar::yazilan; a value
// that someone else wrote is never changed or deleted. While the preference is on at start-up,
// the web processes are also started with DRI_PRIME=1, which is how Mesa is asked for the
// discrete GPU; a change made while the program runs takes effect at its next start.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop/gpu_settings.h"
#include "app/startup/registry_store.h"

namespace app {

inline constexpr const char* gpu_preferences_key =
    "Software\\Microsoft\\DirectX\\UserGpuPreferences";
inline constexpr const char* gpu_preference_value = "GpuPreference=2;";

// Where the web-view executables are looked for: every entry of every folder is tried as a
// folder holding each of the executable names.
struct GpuSearch {
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> executables;
};

// The folders WebKitGTK 4.1 installs its helper processes under on this system.
GpuSearch default_gpu_search();

// Start-up: applies the stored preference to the store and, when it is on, sets DRI_PRIME for
// the web processes. Call before any other thread exists. Reports nothing: start-up goes on
// whatever happens.
void apply_gpu_preference();
// Applies the stored preference to the store only (safe while other threads run).
void apply_gpu_preference(const GpuSearch& search);

// The paths of the existing executables in search order, each once.
std::vector<std::string> find_gpu_executables(const GpuSearch& search);

// Keeps `yazilan` to executables that still exist; the value of each one that is gone is
// deleted from `key`.
void prune_gpu_entries(Ayar& record, RegistryKey& key);

// The body of "gpu_tercihi_ayarla": stores the choice, then applies it.
void gpu_tercihi_ayarla(bool acik);
void gpu_tercihi_ayarla(bool acik, const GpuSearch& search);

}  // namespace app
