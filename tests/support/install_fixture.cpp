/*
 * Puts files and zip packages on disk for tests and records emitted events. Both zip builders pass
 * a shell command to run(), where a failing tool fails the test with its command line. An ASSERT
 * here returns only from the helper itself, so the calling test goes on after a failure. The
 * sink's event list is shared between emitters and readers under one mutex, and readers work on a
 * copy.
 */
#include "support/install_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace install_test {

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

namespace {

// Within single quotes the shell takes everything literally but the quote itself, so each quote
// closes the string, adds an escaped one and reopens it: a'b becomes 'a'\''b'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

void run(const std::string& command) {
  int status = std::system(command.c_str());
  ASSERT_EQ(status, 0) << command;
}

void zip_folder(const std::filesystem::path& tree, const std::filesystem::path& zip_path,
                const std::string& password) {
  std::string encrypt = password.empty() ? "" : "-e -P " + quoted(password) + " ";
  // The cd makes the entry names relative to `tree`; a relative `zip_path` would be resolved there
  // too.
  run("cd " + quoted(tree.string()) + " && zip -q -r " + encrypt + quoted(zip_path.string()) +
      " .");
}

void zip_entries(const std::filesystem::path& zip_path,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, content] : entries) list.push_back({name, content});
  std::filesystem::path spec = zip_path.string() + ".json";
  // dump() throws on text that is not valid UTF-8, so names and contents must be UTF-8.
  write_file(spec, list.dump());
  run("python3 -c " +
      quoted("import json, sys, zipfile\n"
             "entries = json.load(open(sys.argv[1]))\n"
             "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for name, content in entries:\n"
             "        z.writestr(zipfile.ZipInfo(name), content)\n") +
      " " + quoted(spec.string()) + " " + quoted(zip_path.string()));
  std::filesystem::remove(spec);
}

std::vector<std::string> list_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void RecordingSink::emit(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), nlohmann::json::parse(payload_json)});
}

std::vector<RecordingSink::Event> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<nlohmann::json> RecordingSink::progress(const std::string& asama) const {
  std::vector<nlohmann::json> out;
  // events() takes the lock and returns a copy; locking mutex_ here as well would deadlock.
  for (const Event& event : events()) {
    if (event.name == "oyun-ilerleme" && event.payload.value("asama", "") == asama) {
      out.push_back(event.payload);
    }
  }
  return out;
}

}  // namespace install_test
