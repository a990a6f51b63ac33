// The notification plugin's page part in a real web view: what a page sends reaches the
// desktop's notification service.
#include <gtest/gtest.h>

#include "fake_notification_service.h"
#include "shell_harness.h"
#include "webshell/plugins/notification.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;

// The page reaches the plugin through `K.notification`, and its script gathers every outcome into
// `result`, which is checked here once the shell has ended.
TEST(NotificationPage, PageSendsThroughItsBridgePart) {
  // The service comes first because the plugin needs its bus name, and it must outlive the run
  // since its recorded calls are read afterwards.
  testing::FakeNotificationService service;
  testing::ShellOptions options;
  options.plugins.push_back(make_notification_plugin({service.name()}));
  // `sendNotification` takes a bare title or an object. The unknown key `extra` is ignored rather
  // than refused.
  options.files = {{"/index.html", page_with(R"js(
    const N = K.notification;
    result = {
      granted: await N.isPermissionGranted(),
      asked: await N.requestPermission(),
      byTitle: await N.sendNotification('Yalniz baslik'),
      full: await N.sendNotification({ title: 'Baslik', body: 'Govde', icon: 'simge', extra: 1 }),
      frozen: Object.isFrozen(N),
    };
    try { await N.sendNotification({ body: 'basliksiz' }); result.untitled = 'sent'; }
    catch (e) { result.untitled = String(e); }
  )js")}};
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["granted"], true);
  EXPECT_EQ(run.result["asked"], "granted");
  EXPECT_EQ(run.result["byTitle"], nullptr);
  EXPECT_EQ(run.result["full"], nullptr);
  EXPECT_EQ(run.result["frozen"], true);
  // The missing title comes back as the refusal of the `notify` command, so the page part passes
  // the plugin's own text on.
  EXPECT_EQ(run.result["untitled"],
            "invalid args `title` for command `plugin:notification|notify`: command "
            "plugin:notification|notify missing required key title");
  // Three sends, two calls: the untitled one never got to the service.
  ASSERT_EQ(service.calls.size(), 2u);
  EXPECT_EQ(service.calls[0].app_name, "Webshell Test");
  EXPECT_EQ(service.calls[0].summary, "Yalniz baslik");
  EXPECT_EQ(service.calls[0].body, "");
  EXPECT_EQ(service.calls[1].summary, "Baslik");
  EXPECT_EQ(service.calls[1].body, "Govde");
  EXPECT_EQ(service.calls[1].icon, "simge");
}

}  // namespace
}  // namespace webshell
