// Helpers shared by the install tests: a private temporary folder, files written and read in
// one call, zip packages built at test time with the `zip` command or python3's zipfile,
// and an event sink that records what the core sends.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.h"
#include "support/temp_dir.h"

namespace install_test {

// A fresh folder under the system's temp folder, deleted with everything in it at the end.
using TempDir = qm_test::TempDir;

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Runs a shell command; fails the calling test when it exits with another code than 0.
void run(const std::string& command);

// Zips everything below `tree` into `zip_path` with the `zip` command (folder entries
// included); with a password the entries are encrypted (`zip -e -P`).
void zip_folder(const std::filesystem::path& tree, const std::filesystem::path& zip_path,
                const std::string& password = "");

// Writes a zip whose entries carry exactly these names and contents, any name allowed (a
// name ending with "/" is a folder entry). Built with python3's zipfile module.
void zip_entries(const std::filesystem::path& zip_path,
                 const std::vector<std::pair<std::string, std::string>>& entries);

// The names of the entries directly inside `folder`, sorted.
std::vector<std::string> list_names(const std::filesystem::path& folder);

// Remembers every event with its parsed payload.
class RecordingSink : public core::EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  void emit(std::string_view event, std::string_view payload_json) override;
  std::vector<Event> events() const;
  // The payloads of the "oyun-ilerleme" events with this `asama`, in order.
  std::vector<nlohmann::json> progress(const std::string& asama) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace install_test
