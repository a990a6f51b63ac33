// The record of the last shell install attempt. Written just before an installer runs, it is
// what lets the next start tell a version that did not install from one never tried: when
// the program that starts afterwards is still older than the recorded version, that version
// failed, and offering it again at every start would download it and restart the program in
// a loop. Such a version is held back for a while; a newer one is offered as usual.
//
// The file is a small JSON object {"surum": "1.0.21", "zaman": <Unix seconds>}, replaced by
// writing a temporary name and renaming it into place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace core {

struct InstallAttempt {
  std::string version;
  std::int64_t unix_seconds = 0;
};

// Writes the record; the error names the file and the cause.
base::Result<void> record_install_attempt(const std::filesystem::path& file,
                                          const InstallAttempt& attempt);

// The record, or none when there is none or it cannot be read (an unreadable record holds
// nothing back: the worst outcome is one more attempt).
std::optional<InstallAttempt> read_install_attempt(const std::filesystem::path& file);

// Removes the record once the running program's `current` version has reached the recorded
// one: the install took. Called at every check, whether or not anything is offered.
void settle_install_attempt(const std::filesystem::path& file, std::string_view current);

// Decides on an offer of `offered` to a program of `current` version with the record at
// `file`: an error when `offered` failed to install less than `retry_after` ago, else success.
// A record of another version, or one the running version has reached, is not in the way.
base::Result<void> judge_offer_against_attempt(const std::filesystem::path& file,
                                               std::string_view offered, std::string_view current,
                                               std::int64_t now_unix_seconds,
                                               std::chrono::seconds retry_after);

}  // namespace core
