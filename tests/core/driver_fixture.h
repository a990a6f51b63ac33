// What the tests that kill an install or a repair share: a server with a publisher, a data
// folder with a snapshot to go back to, and the driver process (install_driver.cpp) started
// against them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/install/active_version.h"
#include "core/sha256.h"
#include "support/game_publisher.h"
#include "support/install_fixture.h"
#include "support/install_server.h"
#include "support/process.h"
#include "support/recording_steps.h"

namespace install_test {

using Files = std::map<std::string, std::string>;

// Whether the folder holds exactly these files' contents (extra files are allowed: a list
// describes the game's files, and the folder also holds the list itself).
inline ::testing::AssertionResult holds(const std::filesystem::path& folder, const Files& files) {
  for (const auto& [path, content] : files) {
    std::string got = read_file(folder / path);
    if (*core::sha256_hex(got) != *core::sha256_hex(content)) {
      return ::testing::AssertionFailure() << path << " differs in " << folder;
    }
  }
  return ::testing::AssertionSuccess();
}

class DriverFixture : public testing::Test {
 protected:
  TempDir dir;
  InstallServer server;
  GamePublisher publisher{server.served(), dir.path() / "yayin"};
  std::filesystem::path data = dir.path() / "veri";
  std::filesystem::path root = data / "oyun";
  std::filesystem::path snapshot = dir.path() / "ilk";
  std::filesystem::path ca_file = dir.path() / "ca.pem";
  std::filesystem::path output = dir.path() / "driver.log";
  std::filesystem::path trace = dir.path() / "iz.txt";

  void SetUp() override { write_file(ca_file, server.client_settings().extra_ca_pem); }

  // Starts the driver (with --repair for a repair); `env` as for spawn_process.
  pid_t start_driver(const std::map<std::string, std::string>& env = {}, bool repair = false) {
    std::vector<std::string> argv{QM_INSTALL_DRIVER};
    if (repair) argv.push_back("--repair");
    for (std::string arg : {data.string(), server.manifest_settings("").update_server,
                            publisher.public_key(), ca_file.string()}) {
      argv.push_back(std::move(arg));
    }
    return qm_test::spawn_process(argv, output, env);
  }

  // The driver's exit code, -signal when a signal ended it, -1000 when it did not end in time.
  int run_driver(const std::map<std::string, std::string>& env = {}, bool repair = false) {
    std::optional<int> code =
        qm_test::wait_process(start_driver(env, repair));
    return code.value_or(-1000);
  }

  void take_snapshot() {
    std::filesystem::remove_all(snapshot);
    std::filesystem::copy(data, snapshot, std::filesystem::copy_options::recursive);
  }
  void restore_snapshot() {
    std::filesystem::remove_all(data);
    std::filesystem::copy(snapshot, data, std::filesystem::copy_options::recursive);
  }

  // The durable calls of a trace (see support/recording_steps.h), without their time stamps.
  static std::vector<std::string> durable_calls(const std::filesystem::path& trace_file) {
    std::vector<std::string> calls;
    for (const auto& words : read_trace(trace_file)) {
      const std::string& kind = words.front();
      if (kind == "start" || kind == "checkpoint" || kind == "olay" || kind == "kill") continue;
      std::string line;
      for (std::size_t i = 0; i + 1 < words.size(); ++i) line += (i ? " " : "") + words[i];
      calls.push_back(line);
    }
    return calls;
  }
};

}  // namespace install_test
