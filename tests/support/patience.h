// How long a test waits for something that must happen: one generous bound for every such wait
// (a child's handshake, a page's report, a file a helper writes, a process's end), so that a
// busy machine or the sanitizers' slowdown turns a slow success into a slow success, never into
// a failure. tests/CMakeLists.txt sets the figure (longer in the sanitizer tree) and hands it to
// the script and page tests too, as the environment variable QM_TEST_PATIENCE_SECONDS.
//
// Never a wait for something that must NOT happen: such a step is followed by a positive one
// whose effect is ordered after it, and the test waits for that instead.
#pragma once

#include <chrono>
#include <string>

#ifndef QM_TEST_PATIENCE_SECONDS
#error "QM_TEST_PATIENCE_SECONDS comes from tests/CMakeLists.txt"
#endif

namespace qm_test {

constexpr std::chrono::seconds patience() { return std::chrono::seconds(QM_TEST_PATIENCE_SECONDS); }

constexpr int patience_ms() { return QM_TEST_PATIENCE_SECONDS * 1000; }

// For a failure message: "90 s".
inline std::string patience_text() { return std::to_string(QM_TEST_PATIENCE_SECONDS) + " s"; }

}  // namespace qm_test
