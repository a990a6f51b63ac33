// The notification plugin against a notification service of the test's own on the session bus.
#include "webshell/plugins/notification.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "fake_notification_service.h"
#include "webshell/app_state.h"

namespace webshell {
namespace {

using nlohmann::json;
using testing::FakeNotificationService;

class NotificationPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    state->config.product_name = "Bildirim Testi";
    plugin = make_notification_plugin({service.name()});
    ASSERT_TRUE(plugin->on_build(AppHandle(state)).ok());
  }

  // Calls `command` and iterates the loop until it is answered. A service that never answers
  // ends in the bus's own call time-out, so this cannot wait forever.
  std::optional<Answer> call(std::string_view command, json args) {
    std::optional<Answer> answer;
    Request request;
    request.name = "plugin:notification|" + std::string(command);
    request.payload = std::move(args);
    request.app = AppHandle(state);
    request.responder = Responder([&answer](Answer a) { answer = std::move(a); });
    if (!plugin->handle(request, command)) return std::nullopt;
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return answer;
  }

  FakeNotificationService service;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::unique_ptr<Plugin> plugin;
};

TEST_F(NotificationPlugin, NotifyHandsTheNotificationToTheService) {
  auto answer = call(
      "notify",
      {{"title", "Sunucu hazir"}, {"body", "Oyun baslayabilir"}, {"icon", "dialog-information"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, nullptr);
  ASSERT_EQ(service.calls.size(), 1u);
  const auto& sent = service.calls[0];
  EXPECT_EQ(sent.app_name, "Bildirim Testi");
  EXPECT_EQ(sent.replaces_id, 0u);  // always a new notification
  EXPECT_EQ(sent.summary, "Sunucu hazir");
  EXPECT_EQ(sent.body, "Oyun baslayabilir");
  EXPECT_EQ(sent.icon, "dialog-information");
  EXPECT_EQ(sent.actions, 0u);
  EXPECT_EQ(sent.expire_timeout, -1);  // the service decides
}

TEST_F(NotificationPlugin, OptionalPartsMayBeAbsentOrNull) {
  ASSERT_TRUE(call("notify", {{"title", "yalniz baslik"}})->ok);
  ASSERT_TRUE(call("notify", {{"title", "bos"}, {"body", nullptr}, {"icon", nullptr}})->ok);
  ASSERT_EQ(service.calls.size(), 2u);
  for (const auto& sent : service.calls) {
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(sent.icon, "");
  }
}

TEST_F(NotificationPlugin, TextThatIsNotUtf8IsMendedNotRefused) {
  ASSERT_TRUE(call("notify", {{"title", std::string("a\xff") + "b"}})->ok);
  ASSERT_EQ(service.calls.size(), 1u);
  EXPECT_EQ(service.calls[0].summary,
            "a\xEF\xBF\xBD"
            "b");  // U+FFFD
}

TEST_F(NotificationPlugin, BadArgumentsAreRefusedBeforeTheService) {
  const std::pair<json, std::string> cases[] = {
      {json::object(),
       "invalid args `title` for command `plugin:notification|notify`: command "
       "plugin:notification|notify missing required key title"},
      {{{"title", 5}},
       "invalid args `title` for command `plugin:notification|notify`: invalid type: integer "
       "`5`, expected a string"},
      {{{"title", "t"}, {"body", true}},
       "invalid args `body` for command `plugin:notification|notify`: invalid type: boolean "
       "`true`, expected a string"},
      {{{"title", "t"}, {"icon", json::array()}},
       "invalid args `icon` for command `plugin:notification|notify`: invalid type: sequence, "
       "expected a string"},
  };
  for (const auto& [args, text] : cases) {
    auto answer = call("notify", args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << args;
    EXPECT_EQ(answer->value, text) << args;
  }
  EXPECT_TRUE(service.calls.empty());
}

TEST_F(NotificationPlugin, ServiceFailuresRejectTheCall) {
  service.refuse_with = "cok fazla bildirim";
  auto refused = call("notify", {{"title", "t"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->value.get<std::string>().find("cok fazla bildirim"), std::string::npos)
      << refused->value;

  // No service under the name at all.
  plugin = make_notification_plugin({"org.example.QmNotifyTest.nobody"});
  auto missing = call("notify", {{"title", "t"}});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_FALSE(missing->value.get<std::string>().empty());
}

TEST_F(NotificationPlugin, DesktopAsksNoPermission) {
  EXPECT_EQ(call("is_permission_granted", nullptr)->value, true);
  EXPECT_EQ(call("request_permission", nullptr)->value, "granted");
  // Mobile-only commands are not handled here: the framework answers "not found".
  EXPECT_EQ(call("create_channel", json::object()), std::nullopt);
}

}  // namespace
}  // namespace webshell
