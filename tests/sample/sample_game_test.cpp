// The sample game's page (tools/sample/game) against the program's commands: it must offer a
// way to call each of them, so that a developer can try every command in the running client.
#include <gtest/gtest.h>

#include <string>

#include "app/startup/command_name.h"
#include "files.h"

namespace {

const std::string kScript = std::string(QM_SOURCE_DIR) + "/tools/sample/game/oyun.js";

TEST(SampleGame, HasAButtonForEveryCommand) {
  const std::string script = qm_test::read_file(kScript);
  int commands = 0;
  // Command has no fixed list to walk; command_name is empty past the last one.
  for (int i = 0; !app::command_name(static_cast<app::Command>(i)).empty(); ++i, ++commands) {
    const auto command = static_cast<app::Command>(i);
    const std::string name(app::command_name(command));
    if (command == app::Command::oyun_onar) {
      // A game repairs through the launcher page, which deletes and installs while no game
      // file is in use.
      EXPECT_NE(script.find("\"/kabuk.html#onar\""), std::string::npos);
      continue;
    }
    EXPECT_NE(script.find("ad: \"" + name + "\""), std::string::npos)
        << "the sample game has no button for " << name << " (add it to KOMUTLAR in " << kScript
        << ")";
  }
  EXPECT_EQ(commands, 15);
}

}  // namespace
