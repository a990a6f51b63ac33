// The deep-link facility from a page: the start link, the links of a later launch through
// onOpenUrl, and the refusal of schemes the app does not own.
#include <gtest/gtest.h>

#include "shell_harness.h"
#include "webshell/app_state.h"
#include "webshell/plugins/deep_link.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

TEST(DeepLinkPage, CurrentLinkLaterLaunchesAndForeignSchemes) {
  ShellOptions options;
  options.plugin_settings["deep-link"] = {{"desktop", {{"schemes", {"myapp"}}}}};
  DeepLinkOptions deep_link;
  deep_link.arguments = {"/opt/app", "myapp://start/1"};
  deep_link.executable = "/opt/app";
  deep_link.run_tool = [](const std::vector<std::string>&) {};
  options.plugins.push_back(make_deep_link_plugin(std::move(deep_link)));
  // The test's stand-in for a later launch reaching the running copy.
  options.handler = [](Request& request) {
    if (request.name != "later_launch") return false;
    for (auto& plugin : request.app.state()->plugins) {
      plugin->on_second_launch(request.app, {"/opt/app", "MYAPP://later/2"}, "/");
    }
    request.responder.resolve(nullptr);
    return true;
  };
  options.files["/index.html"] = page_with(R"js(
    const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
    const got = [];
    await K.deepLink.onOpenUrl((links) => got.push(links));
    const before = await K.deepLink.getCurrent();
    await K.core.invoke('later_launch');
    await until(() => got.length > 0, 'the later launch\'s link');
    result = {
      before, got, after: await K.deepLink.getCurrent(),
      foreign: await settle(K.deepLink.register('https')),
    };
  )js");
  auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["before"], nlohmann::json::array({"myapp://start/1"}));
  EXPECT_EQ(run.result["got"], nlohmann::json::parse(R"([["myapp://later/2"]])"));
  EXPECT_EQ(run.result["after"], nlohmann::json::array({"myapp://later/2"}));
  EXPECT_EQ(run.result["foreign"], nlohmann::json({{"err", "the scheme https is not configured"}}));
}

}  // namespace
}  // namespace webshell
