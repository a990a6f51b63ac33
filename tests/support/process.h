// Child processes of a test: a helper program or the program under test, its output kept in a
// file for the failure message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patience.h"

namespace qm_test {

// Starts argv[0] (a path) with the test's environment changed by `env` (a value replaces or
// adds the variable); standard output and error are appended to `output`. Throws
// std::runtime_error when it cannot be started.
pid_t spawn_process(const std::vector<std::string>& argv, const std::filesystem::path& output,
                    const std::map<std::string, std::string>& env = {});

// The exit code of a child that has ended (see wait_process), or none while it runs.
std::optional<int> poll_process(pid_t pid);

// The exit code of a child that ended normally, -signal for one that a signal ended, or none
// when it still ran after `limit`: it is then killed, so nothing of it outlives the test.
std::optional<int> wait_process(pid_t pid, std::chrono::seconds limit = patience());

// Ends a child that may still run (SIGTERM, then waits for it).
void stop_process(pid_t pid);

// Kills and reaps a child that still runs; a child already reaped is left alone. For a test's
// tear-down: a child left running by an assertion that returned early would outlive the test
// and write into its folders after they are removed.
void end_if_running(pid_t pid);

}  // namespace qm_test
