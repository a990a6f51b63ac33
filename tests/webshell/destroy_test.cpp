// "plugin:window|destroy" on the only window ends the program by itself, with exit code 0.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "own_web_processes.h"
#include "process.h"
#include "temp_dir.h"

namespace {

TEST(WindowDestroy, ClosingTheLastWindowEndsTheProgramCleanly) {
  qm_test::TempDir dir;
  qm_test::AwaitWebKitHelpers helpers;
  const auto pid = qm_test::spawn_process({QM_DESTROY_PROBE}, dir.path() / "output",
                                          {{"XDG_DATA_HOME", (dir.path() / "data").string()}});
  // Waiting first means the output file is read once the program has ended, or the wait has given
  // up.
  const auto code = qm_test::wait_process(pid);
  std::ifstream output(dir.path() / "output");
  std::stringstream text;
  text << output.rdbuf();
  ASSERT_TRUE(code.has_value()) << "not ended " << qm_test::within_patience() << "\n" << text.str();
  // Zero also rules out a run that could not be built, because the probe's main returns 3 or 4
  // when run() comes back.
  EXPECT_EQ(*code, 0) << text.str();
}

}  // namespace
