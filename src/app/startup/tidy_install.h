// The per-user install entries brought to the product's full name, once per start on a
// detached thread: a shortcut still named "Quillmarrow.desktop" in the user's applications
// folder or on the desktop becomes "Quillmarrow - Darid EDU.desktop" (or goes, when one of
// that name is already there), and the uninstall entry's "DisplayName" in the registry store
// becomes "Quillmarrow - Darid EDU". Silent: nothing is reported, nothing right is changed.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "webshell/app.h"

namespace app {

inline constexpr std::string_view old_shortcut_name = "Quillmarrow.desktop";
inline constexpr std::string_view new_shortcut_name = "Quillmarrow - Darid EDU.desktop";
inline constexpr std::string_view uninstall_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmarrow";
inline constexpr std::string_view display_name_value = "DisplayName";
inline constexpr std::string_view full_display_name = "Quillmarrow - Darid EDU";

// The tidy-up thread's job. The handle keeps the application alive for the pass; the folders
// themselves come from the environment.
struct TidyInstallJob {
  webshell::AppHandle app;
};

// Where shortcuts are looked for, in this order: the applications folder of the user's data
// folder, then the desktop folder. A folder that cannot be formed is left out.
std::vector<std::filesystem::path> shortcut_folders();

// Renames the old shortcut in `folder` to the new name, or deletes it when the new one exists.
// Failures leave things as they are.
void tidy_shortcut(const std::filesystem::path& folder);

// Sets "DisplayName" of the uninstall key when it is not already the full name. A missing key
// is never created.
void tidy_uninstall_entry();

// One pass: every shortcut folder, then the uninstall entry.
void tidy_install_entries(const webshell::AppHandle& app);

// The thread's body: one pass, then the job (and its handle) is dropped.
void tidy_install_thread(TidyInstallJob job);

// Starts the detached tidy-up thread. A thread that cannot be started ends the program with
// "failed to spawn thread: " and the system's error.
void start_tidy_install_thread(webshell::AppHandle app);

}  // namespace app
