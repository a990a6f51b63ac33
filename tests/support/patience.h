// How long a test waits for something that must happen: one generous bound for every such wait
// (a child's handshake, a page's report, a file a helper writes, a process's end), so that a
// busy machine or the sanitizers' slowdown turns a slow success into a slow success, never into
// a failure (a whole start of the program, install included, took minutes on a loaded machine).
// tests/CMakeLists.txt reads the two figures below and hands the same bound to the script and page
// tests, as the environment variable QM_TEST_PATIENCE_SECONDS.
//
// Never a wait for something that must NOT happen: such a step is followed by a positive one
// whose effect is ordered after it, and the test waits for that instead.
#pragma once

#include <chrono>
#include <string>

namespace qm_test {

// Read by tests/CMakeLists.txt as written: one line each, "constexpr int <name> = <figure>;".
inline constexpr int kPatienceSeconds = 180;
inline constexpr int kSanitizerSlowdown = 3;

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

constexpr std::chrono::seconds patience() {
  return std::chrono::seconds(kSanitized ? kPatienceSeconds * kSanitizerSlowdown
                                         : kPatienceSeconds);
}

constexpr int patience_ms() { return static_cast<int>(patience().count()) * 1000; }

// For a failure message: "within 180 s".
inline std::string within_patience() {
  return "within " + std::to_string(patience().count()) + " s";
}

}  // namespace qm_test
