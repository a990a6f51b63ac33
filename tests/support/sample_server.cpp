/*
 * Runs the sample tools as Python child processes. Publishing waits for its tool to finish, while
 * the server's process lives as long as its SampleServer object. The constructor learns from a
 * port file that the server is listening and on which ports, and builds the base addresses from
 * it, so they are valid once construction succeeds.
 */
#include "sample_server.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "files.h"
#include "process.h"

namespace qm_test {

namespace fs = std::filesystem;

namespace {

const std::string kTools = QM_SAMPLE_TOOLS;

}  // namespace

void publish_sample_game(const fs::path& folder, int version, const fs::path& log,
                         std::uint64_t speed_limit) {
  const pid_t pid =
      spawn_process({QM_TEST_PYTHON, kTools + "/make-sample-game", folder.string(), "--version",
                     std::to_string(version), "--speed-limit", std::to_string(speed_limit)},
                    log);
  // Blocks until the tool has ended, so the folder can be served as soon as this returns. On
  // failure the exception carries the whole log.
  if (wait_process(pid) != 0) {
    throw std::runtime_error("make-sample-game --version " + std::to_string(version) +
                             " failed:\n" + read_file(log));
  }
}

SampleServer::SampleServer(const fs::path& folder, const fs::path& console, int update_port,
                           int api_port, const fs::path& update_rules) {
  const fs::path port_file = console.string() + ".ports.json";
  // A port file left by an earlier server with the same console path would end the wait below at
  // once, with the old ports.
  fs::remove(port_file);
  std::vector<std::string> argv{QM_TEST_PYTHON,
                                kTools + "/sample-server",
                                folder.string(),
                                "--update-port",
                                std::to_string(update_port),
                                "--api-port",
                                std::to_string(api_port),
                                "--port-file",
                                port_file.string(),
                                "--parent-pid",
                                std::to_string(getpid())};
  if (!update_rules.empty()) {
    argv.push_back("--update-rules");
    argv.push_back(update_rules.string());
  }
  pid_ = spawn_process(argv, console);
  const auto deadline = std::chrono::steady_clock::now() + patience();
  while (!fs::exists(port_file)) {
    // Read once, so that the choice to stop the process and the message agree. An object whose
    // constructor throws gets no destructor call, so a server that is merely late has to be
    // stopped here; one that has ended needs no stop.
    const bool late = std::chrono::steady_clock::now() > deadline;
    if (late || poll_process(pid_).has_value()) {
      if (late) stop_process(pid_);
      pid_ = -1;
      throw std::runtime_error(
          std::string("the sample server ") +
          (late ? "did not listen " + within_patience() : "ended before it listened") + ":\n" +
          read_file(console));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The ports come from the file rather than the arguments, since an argument of 0 leaves the
  // choice to the server.
  const auto ports = nlohmann::json::parse(read_file(port_file));
  update_base_ = "https://localhost:" + std::to_string(ports.at("guncelleme").get<int>());
  api_base_ = "https://localhost:" + std::to_string(ports.at("api").get<int>());
}

SampleServer::~SampleServer() { stop_process(pid_); }

}  // namespace qm_test
