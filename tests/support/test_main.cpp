// The main of every test program. With --qm-locale=NAME it runs the tests in the locale NAME, the
// way the program runs in the player's: GTK puts the program into the locale of its environment
// (setlocale(LC_ALL, "")) before anything else runs, so the test sets LC_ALL and LANG to NAME,
// for this process and the ones it starts (web processes, probes), drops LANGUAGE so that the
// pages' language follows too, and does the same setlocale, also where it starts no GTK. The
// Turkish registration of tests/CMakeLists.txt gives tr_TR.UTF-8, where std::tolower('I') == 'I'
// and a decimal point is a comma. When the system cannot give the locale, every test of the run
// reports itself skipped and says why: a run left in the "C" locale would pass without having
// tested anything of it.
//
// Without the option nothing changes: the tests that start GTK are in the environment's locale,
// the others in "C", whose system messages (strerror) they compare word for word.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kLocaleFlag = "--qm-locale=";

// Why the process is not in the locale `wanted` after setlocale answered `set`; empty when it is.
std::string locale_problem(const std::string& wanted, const char* set) {
  if (set == nullptr) {
    return "the locale " + wanted + " is not available here (scripts/install-deps makes it)";
  }
  // The run's own proof that it is in the Turkish rules, not only under their name.
  if (wanted.starts_with("tr_TR") &&
      (std::tolower('I') == 'i' || std::string_view(std::localeconv()->decimal_point) != ",")) {
    return "the locale " + wanted + " does not have the Turkish case and number rules here";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(kLocaleFlag)) wanted = argument.substr(kLocaleFlag.size());
  }
  // Listing the tests (CTest's discovery, at build time) needs no locale.
  if (!wanted.empty() && !GTEST_FLAG_GET(list_tests)) {
    setenv("LC_ALL", wanted.c_str(), 1);
    setenv("LANG", wanted.c_str(), 1);
    unsetenv("LANGUAGE");
    const std::string problem = locale_problem(wanted, std::setlocale(LC_ALL, ""));
    if (!problem.empty()) {
      // What CTest takes as a skip (gtest_discover_tests' SKIP_REGULAR_EXPRESSION), then the
      // reason as the run's summary reads it.
      std::printf("[  SKIPPED ] every test of this run\nskipped: %s\n", problem.c_str());
      return 0;
    }
  }
  return RUN_ALL_TESTS();
}
