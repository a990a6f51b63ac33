// The setup hook's link steps with the program's own manifest and the deep-link facility, in
// an application state without a loop: what "qm-davet" and "davet_al" see for each way a link
// arrives (start-up command line, a later launch).
#include "app/startup/link_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/invite_link.h"
#include "app/manifest/app_manifest.h"
#include "app/manifest/kabuk_assets.h"
#include "support/temp_dir.h"
#include "webshell/app_state.h"
#include "webshell/plugins/deep_link.h"

namespace {

using nlohmann::json;

class LinkSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", data_home.path().c_str(), 1);
    (void)app::davet_al();  // process-wide: start with none
  }

  // The hook's listener holds the application handle, and with it the state that holds the
  // listener: a case ends that cycle, or every state it made stays allocated to the end.
  void TearDown() override {
    for (const auto& state : states) {
      {
        std::lock_guard lock(state->listeners_mutex);
        state->native_listeners.clear();
      }
      state->plugins.clear();
    }
  }

  // Runs the setup hook's link steps in an app started with `arguments`; emitted invites land
  // in `invites` (the hook's own listener runs before the probe's, both inside the emit).
  webshell::AppHandle start(std::vector<std::string> arguments) {
    auto manifest = app::build_manifest(app::kabuk_assets());
    EXPECT_TRUE(manifest.ok());
    auto state = states.emplace_back(std::make_shared<webshell::AppState>());
    state->config.product_name = "Quillmarrow";
    state->config.identifier = "com.quillmarrow.game";
    state->config.plugin_settings = manifest->config.plugin_settings;
    webshell::DeepLinkOptions options;
    options.arguments = std::move(arguments);
    options.executable = "/opt/quillmarrow/quillmarrow";
    options.run_tool = [](const std::vector<std::string>&) {};
    state->plugins.push_back(webshell::make_deep_link_plugin(std::move(options)));
    webshell::AppHandle handle(state);
    EXPECT_TRUE(state->plugins.back()->on_build(handle).ok());
    handle.listen("qm-davet", [this](const json& payload) { invites.push_back(payload); });
    app::setup_links(handle);
    return handle;
  }

  qm_test::TempDir data_home;
  std::vector<json> invites;
  std::vector<std::shared_ptr<webshell::AppState>> states;
};

TEST_F(LinkSetupTest, StartLinkIsPendingBeforeTheHookReturns) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> invite;
  };
  const std::string exe = "/opt/quillmarrow/quillmarrow";
  const std::vector<Case> cases = {
      {{exe, "quillmarrow://davet/abc"}, "quillmarrow://davet/abc"},
      {{exe, "QUILLMARROW://davet/abc"}, "quillmarrow://davet/abc"},
      // Escapes arrive as clicked; what cannot stand in a URL is escaped, nothing decoded.
      {{exe, "quillmarrow://davet?kod=a%26b&x=1"}, "quillmarrow://davet?kod=a%26b&x=1"},
      {{exe, "quillmarrow://davet/a%2Fb?k=%2B%3D"}, "quillmarrow://davet/a%2Fb?k=%2B%3D"},
      {{exe, "quillmarrow://davet?ad=\xC3\x9Cmit"}, "quillmarrow://davet?ad=%C3%9Cmit"},
      {{exe, "quillmarrow://davet?oran=50%"}, "quillmarrow://davet?oran=50%"},
      {{exe, "quillmarrow://davet:x/"}, std::nullopt},          // no URL: a port that is no number
      {{exe, "quillmarrow://davet/abc", "--x"}, std::nullopt},  // two arguments
      {{exe, "https://quillmarrow.example/davet"}, std::nullopt},
      {{exe, "quillmarrow://" + std::string(187, 'a')}, std::nullopt},  // 201 bytes
      {{exe}, std::nullopt},
  };
  for (const auto& c : cases) {
    invites.clear();
    start(c.arguments);
    EXPECT_EQ(app::davet_al(), c.invite) << c.arguments.back();
    EXPECT_EQ(invites, c.invite ? std::vector<json>{*c.invite} : std::vector<json>{})
        << c.arguments.back();
  }
}

TEST_F(LinkSetupTest, LaterLaunchLinkReachesTheInviteGate) {
  auto app = start({"/opt/quillmarrow/quillmarrow"});
  auto& deep_link = *app.state()->plugins.back();
  deep_link.on_second_launch(app, {"/q", "Quillmarrow://davet/2?k=a%26b%zz"}, "/");
  deep_link.on_second_launch(app, {"/q", "quillmarrow://davet/3", "x"}, "/");
  deep_link.on_second_launch(app, {"/q", "other://davet/4"}, "/");
  EXPECT_EQ(invites, std::vector<json>{"quillmarrow://davet/2?k=a%26b%zz"});
  EXPECT_EQ(app::davet_al(), "quillmarrow://davet/2?k=a%26b%zz");
  EXPECT_EQ(app::davet_al(), std::nullopt);
}

TEST_F(LinkSetupTest, RegistersTheQuillmarrowScheme) {
  start({"/opt/quillmarrow/quillmarrow"});
  std::ifstream file(data_home.path() / "applications" / "com.quillmarrow.game-handler.desktop");
  const std::string entry{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quillmarrow;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Exec=\"/opt/quillmarrow/quillmarrow\" %u\n"), std::string::npos) << entry;
}

TEST_F(LinkSetupTest, WithoutTheDeepLinkFacilityTheHookStillSubscribes) {
  auto state = states.emplace_back(std::make_shared<webshell::AppState>());
  webshell::AppHandle handle(state);
  handle.listen("qm-davet", [this](const json& payload) { invites.push_back(payload); });
  app::setup_links(handle);  // registration and start links fail: dropped
  handle.emit(webshell::kNewUrlEvent, json::array({"quillmarrow://davet/5"}));
  EXPECT_EQ(invites, std::vector<json>{"quillmarrow://davet/5"});
}

}  // namespace
