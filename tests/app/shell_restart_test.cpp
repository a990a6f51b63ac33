// The restart after a shell update, in a real window under Xvfb: it happens only while the
// window still shows the launcher page, never once the page has gone on to the game.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/game/kabuk_guncelle.h"
#include "webshell/shell_harness.h"

namespace {

namespace fs = std::filesystem;
using webshell::testing::page_with;
using webshell::testing::run_shell;

TEST(ShellRestart, OnlyWhileTheLauncherPageIsShown) {
  const struct {
    const char* start;
    bool restarts;
  } cases[] = {
      {"kabuk.html", true},
      {"kabuk.html?x=1", true},
      {"index.html", false},  // the game: the page gave up on the update and went on
  };
  // The page says the update is installed, then asks whether the program restarted.
  const std::string page = page_with(R"js(
    await K.core.invoke('kuruldu');
    result = await K.core.invoke('yeniden_mi');
  )js");
  for (const auto& c : cases) {
    std::optional<fs::path> restarted;
    webshell::testing::ShellOptions options;
    options.label = "oyun";
    options.start = c.start;
    options.files = {{"/kabuk.html", page}, {"/index.html", page}};
    options.handler = [&](webshell::Request& request) {
      if (request.name == "kuruldu") {
        app::restart_if_launcher_shown(request.app, "/yeni/quillmarrow",
                                       [&](const fs::path& program) { restarted = program; });
        request.responder.resolve(nullptr);
        return true;
      }
      if (request.name == "yeniden_mi") {
        request.responder.resolve(restarted.has_value());
        return true;
      }
      return false;
    };
    const auto run = run_shell(std::move(options));
    ASSERT_TRUE(run.finished) << c.start << ": " << run.failure;
    EXPECT_EQ(run.result, c.restarts) << c.start;
    EXPECT_EQ(restarted, c.restarts ? std::optional<fs::path>("/yeni/quillmarrow") : std::nullopt)
        << c.start;
  }
}

}  // namespace
