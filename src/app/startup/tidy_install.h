// The program's launchers brought to the product's full name, once per start on a detached
// thread. Silent: nothing is reported, and nothing that is already right is written.
//
// On a Linux desktop the name that menus, docks and desktop icons show is the entry's "Name="
// (with its translations), while the file name is the launcher's identity, which dock pins and
// default-application settings point at. So the name is changed inside the entry and the file
// keeps its name. Only the program's own entries are looked at: "com.quillmarrow.game.desktop"
// (written by the per-user installer) and "Quillmarrow.desktop" (an older one), in the user's
// applications folder and on the desktop. An entry is the program's own when its
// "[Desktop Entry]" group holds "X-Quillmarrow-Id=com.quillmarrow.game"; an entry without that
// key only when it is named "Quillmarrow.desktop", shows the old name "Quillmarrow" and its Exec
// starts this program; renaming it adds the key. Any other entry, whatever its name, is the
// user's and is left alone.
//
// Where both entries are the program's own, the older one would show the same name twice: in
// the applications folder it is hidden from menus ("NoDisplay=true") but kept, so that a pin of
// it still starts the program; on the desktop, where nothing points at it, it is deleted.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace app {

inline constexpr std::string_view installer_entry_name = "com.quillmarrow.game.desktop";
inline constexpr std::string_view older_entry_name = "Quillmarrow.desktop";
inline constexpr std::string_view old_display_name = "Quillmarrow";
inline constexpr std::string_view full_display_name = "Quillmarrow - Darid EDU";
inline constexpr std::string_view own_entry_key = "X-Quillmarrow-Id";

struct TidySettings {
  std::optional<std::filesystem::path> applications;  // the user's applications folder
  std::optional<std::filesystem::path> desktop;       // the user's desktop folder
  std::filesystem::path program;                      // this program's executable
};

// From the environment: $XDG_DATA_HOME/applications, the XDG desktop folder, and the running
// executable. A folder that cannot be formed is none.
TidySettings default_tidy_settings();

// Whether an entry's text makes it the program's own (see above); `file_name` is its name.
bool is_own_entry(std::string_view text, std::string_view file_name,
                  const std::filesystem::path& program);

// One pass over both folders. Failures leave things as they are.
void tidy_install_entries(const TidySettings& settings);

// Starts the detached tidy-up thread with default_tidy_settings(). A thread that cannot be
// started ends the program with "failed to spawn thread: " and the system's error.
void start_tidy_install_thread();

}  // namespace app
