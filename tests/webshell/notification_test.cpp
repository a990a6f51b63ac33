// The notification plugin against a notification service of the test's own on the session bus.
#include "webshell/plugins/notification.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "fake_notification_service.h"
#include "patience.h"
#include "webshell/app_state.h"

namespace webshell {
namespace {

using nlohmann::json;
using testing::FakeNotificationService;

// An answer as a plain JSON value, for comparisons.
json plain(const nlohmann::ordered_json& value) { return json::parse(value.dump()); }

// Drives the plugin by direct requests, without a web view. A fresh service, state and plugin are
// made for every test, so recorded calls and bus ids start anew.
class NotificationPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before `on_build` takes the state. This name is what the service later sees as the
    // sending application.
    state->config.product_name = "Bildirim Testi";
    // The plugin talks to the fake because it is given the fake's bus name.
    plugin = make_notification_plugin({service.name()});
    ASSERT_TRUE(plugin->on_build(AppHandle(state)).ok());
  }

  // Calls `command` and iterates the loop until it is answered. A service that never answers
  // ends in the bus's own call time-out, so this cannot wait forever.
  std::optional<Answer> call(std::string_view command, json args) {
    // The responder writes into this local by reference, so the function must not return while a
    // handled request is still open.
    std::optional<Answer> answer;
    Request request;
    // The full name goes into the request and the bare command goes to `handle` separately.
    // Refusal texts quote the full one.
    request.name = "plugin:notification|" + std::string(command);
    request.payload = std::move(args);
    request.app = AppHandle(state);
    request.responder = Responder([&answer](Answer a) { answer = std::move(a); });
    // A command the plugin does not take gives `nullopt`, which keeps it apart from a command that
    // was taken and then rejected. Waiting on it would never end, as nobody holds the request.
    if (!plugin->handle(request, command)) return std::nullopt;
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return answer;
  }

  // Declared first, so it is destroyed last: the plugin goes away while the service it talks to
  // still exists.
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
  // Success carries no value: the page gets null, not the id the service handed out.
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

// A missing key and an explicit null mean the same: both send an empty string, and neither is
// refused as a wrong type.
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
  // The byte 0xFF cannot occur in UTF-8. The "b" is joined on separately because a hex escape
  // would otherwise swallow it as another digit.
  ASSERT_TRUE(call("notify", {{"title", std::string("a\xff") + "b"}})->ok);
  ASSERT_EQ(service.calls.size(), 1u);
  // The bad byte alone is replaced, by the three bytes EF BF BD, and its neighbours stay. The
  // literal is split for the same reason as the input.
  EXPECT_EQ(service.calls[0].summary,
            "a\xEF\xBF\xBD"
            "b");  // U+FFFD
}

// Each case spoils one argument, and the text must name that argument, the value or type found and
// the type expected.
TEST_F(NotificationPlugin, BadArgumentsAreRefusedBeforeTheService) {
  // The id cases lie just outside -2147483648..2147483647, plus the largest unsigned 64-bit
  // number. Read as signed, that last one would turn into -1 and pass as a valid i32, so the range
  // check has to respect the unsigned form.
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
      // An id is an i32: a larger one is refused, not wrapped onto another.
      {{{"title", "t"}, {"id", 2147483648u}},
       "invalid args `id` for command `plugin:notification|notify`: invalid type: integer "
       "`2147483648`, expected i32"},
      {{{"title", "t"}, {"id", -2147483649LL}},
       "invalid args `id` for command `plugin:notification|notify`: invalid type: integer "
       "`-2147483649`, expected i32"},
      {{{"title", "t"}, {"id", 18446744073709551615u}},
       "invalid args `id` for command `plugin:notification|notify`: invalid type: integer "
       "`18446744073709551615`, expected i32"},
  };
  for (const auto& [args, text] : cases) {
    auto answer = call("notify", args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << args;
    EXPECT_EQ(answer->value, text) << args;
  }
  // Checked once after the loop: none of the seven refused calls may have left a trace.
  EXPECT_TRUE(service.calls.empty());
}

TEST_F(NotificationPlugin, ServiceFailuresRejectTheCall) {
  // Makes the fake answer with an error of this text instead of accepting the notification.
  service.refuse_with = "cok fazla bildirim";
  auto refused = call("notify", {{"title", "t"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  // Looked for anywhere in the answer, so the wording around the service's own message stays free.
  EXPECT_NE(refused->value.get<std::string>().find("cok fazla bildirim"), std::string::npos)
      << refused->value;

  // No service under the name at all.
  plugin = make_notification_plugin({"org.example.QmNotifyTest.nobody"});
  // Nobody owns this bus name. The call must still be answered with a non-empty error text rather
  // than stay open.
  auto missing = call("notify", {{"title", "t"}});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_FALSE(missing->value.get<std::string>().empty());
}

TEST_F(NotificationPlugin, DesktopAsksNoPermission) {
  // These commands need no arguments, so a null payload has to be accepted.
  EXPECT_EQ(call("is_permission_granted", nullptr)->value, true);
  EXPECT_EQ(call("request_permission", nullptr)->value, "granted");
  EXPECT_EQ(call("permission_state", nullptr)->value, "granted");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(plain(call("check_permissions", nullptr)->value), (json{{"display", "granted"}}));
  // Nothing is ever scheduled for later on the desktop.
  EXPECT_EQ(plain(call("get_pending", nullptr)->value), json::array());
  // Cancelling ids that were never scheduled succeeds rather than reporting them as unknown.
  EXPECT_TRUE(call("cancel", {{"notifications", {1, 2}}})->ok);
}

// Two kinds of id are in play: the page's own, such as 7, and those the service counts up from 1.
// The plugin has to map one to the other in both directions.
TEST_F(NotificationPlugin, ActiveNotificationsUntilTheDesktopClosesThem) {
  ASSERT_TRUE(call("notify", {{"title", "Bir"}, {"body", "b"}, {"id", 7}})->ok);
  // A batch sends its entries as separate notifications: one before plus two here makes three
  // calls, with bus ids 1, 2 and 3.
  ASSERT_TRUE(call("batch", {{"notifications", {{{"title", "Iki"}}, {{"title", "Uc"}}}}})->ok);
  ASSERT_EQ(service.calls.size(), 3u);
  const auto active = plain(call("get_active", nullptr)->value);
  ASSERT_EQ(active.size(), 3u) << active;
  // The entry has the page's id 7, not bus id 1, and the icon that was not given is left out
  // rather than listed as empty.
  EXPECT_EQ(active[0], (json{{"id", 7}, {"title", "Bir"}, {"body", "b"}}));
  // The desktop closes the first (its id 1); the page takes the third away itself.
  service.close(1);
  // "Uc" was sent without an id, so the one the plugin gave it must be read back before it can be
  // removed.
  const int third = active[2]["id"].get<int>();
  ASSERT_TRUE(call("remove_active", {{"notifications", {third}}})->ok);
  // The desktop's signal comes over the bus: wait for it, within a bound.
  json left;
  // One deadline covers both waiting loops below.
  const auto deadline = std::chrono::steady_clock::now() + qm_test::patience();
  while (true) {
    left = plain(call("get_active", nullptr)->value);
    // Leaving at the deadline lets the assertion below report what was left, instead of hanging
    // the run.
    if (left.size() == 1 || std::chrono::steady_clock::now() > deadline) break;
    // A blocking iteration could sleep past the deadline if no signal came. The non-blocking form
    // with a pause of one millisecond keeps checking the time without spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  ASSERT_EQ(left.size(), 1u) << left;
  EXPECT_EQ(left[0]["title"], "Iki");
  // The list can shrink before the service has received the close request, so that request is
  // awaited on its own.
  while (service.closed.empty() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  // Bus id 3 shows that the page's id was translated. The closing that the desktop did itself is
  // not requested a second time.
  EXPECT_EQ(service.closed, std::vector<std::uint32_t>{3});
}

// Channels and action types are registered first and then named by id in `notify`, where they turn
// into an urgency and a list of buttons.
TEST_F(NotificationPlugin, ChannelsAndActionTypesShapeWhatIsSent) {
  ASSERT_TRUE(
      call("create_channel", {{"id", "sohbet"}, {"name", "Sohbet"}, {"importance", 4}})->ok);
  ASSERT_TRUE(
      call("create_channel", {{"id", "sessiz"}, {"name", "Sessiz"}, {"importance", 1}})->ok);
  EXPECT_EQ(call("list_channels", nullptr)->value.size(), 2u);
  ASSERT_TRUE(call("delete_channel", {{"id", "sessiz"}})->ok);
  // Deletion removes just the named channel, and the remaining one comes back with the fields it
  // was created with.
  EXPECT_EQ(plain(call("list_channels", nullptr)->value),
            json::parse(R"([{"id": "sohbet", "name": "Sohbet", "importance": 4}])"));
  ASSERT_TRUE(call("register_action_types", {{"types",
                                              {{{"id", "davet"},
                                                {"actions",
                                                 {{{"id", "kabul"}, {"title", "Kabul et"}},
                                                  {{"id", "red"}, {"title", "Reddet"}}}}}}}})
                  ->ok);
  ASSERT_TRUE(
      call("notify", {{"title", "Davet"}, {"channelId", "sohbet"}, {"actionTypeId", "davet"}})->ok);
  // Naming a deleted channel is no error: the notification still goes out.
  ASSERT_TRUE(call("notify", {{"title", "Duz"}, {"channelId", "sessiz"}})->ok);
  ASSERT_EQ(service.calls.size(), 2u);
  EXPECT_EQ(service.calls[0].urgency, 2);  // high importance: critical
  // The list is flat, alternating button id and label in the order registered, so two actions make
  // four strings.
  EXPECT_EQ(service.calls[0].action_list,
            (std::vector<std::string>{"kabul", "Kabul et", "red", "Reddet"}));
  EXPECT_EQ(service.calls[1].urgency, -1);  // a deleted channel no longer applies
  EXPECT_TRUE(service.calls[1].action_list.empty());

  // Importance runs from 0 to 5, and 9 is refused rather than clamped to the highest.
  auto bad = call("create_channel", {{"id", "x"}, {"name", "X"}, {"importance", 9}});
  EXPECT_EQ(bad->value,
            "invalid args `importance` for command `plugin:notification|create_channel`: invalid "
            "type: integer `9`, expected an importance 0..5");
  // A button without a title shows its id; a null title is none.
  ASSERT_TRUE(call("register_action_types",
                   {{"types", json::parse(R"([{"id": "bos", "actions": [{"id": "tamam"},
                                              {"id": "iptal", "title": null}]}])")}})
                  ->ok);
  ASSERT_TRUE(call("notify", {{"title", "Bos"}, {"actionTypeId", "bos"}})->ok);
  ASSERT_EQ(service.calls.size(), 3u);
  // Both buttons fall back to their id as label, so "tamam" and "iptal" each appear twice.
  EXPECT_EQ(service.calls[2].action_list,
            (std::vector<std::string>{"tamam", "tamam", "iptal", "iptal"}));

  // Whatever is wrong in the list, the answer is the one argument refusal.
  const char* bad_types[] = {
      R"([{"actions": []}])",
      R"([{"id": "a", "actions": [{"title": "no id"}]}])",
      R"([{"id": "a", "actions": [{"id": "b", "title": 5}]}])",
      R"([{"id": "a", "actions": [{"id": "b", "title": ["x"]}]}])",
      R"([{"id": "a", "actions": {"id": "b"}}])",
      R"({"id": "a"})",
  };
  // The faults sit at different depths: a missing id on a type or on an action, a title that is a
  // number or a list, and an object where a list belongs.
  for (const char* types : bad_types) {
    auto answer = call("register_action_types", {{"types", json::parse(types)}});
    ASSERT_TRUE(answer) << types;
    EXPECT_FALSE(answer->ok) << types;
    // `rfind` from position 0 can match only at the start. The middle of the text, which names the
    // type found, is left unchecked because it differs between cases.
    EXPECT_EQ(answer->value.get<std::string>().rfind(
                  "invalid args `types` for command `plugin:notification|register_action_types`: "
                  "invalid type: ",
                  0),
              0u)
        << answer->value;
    EXPECT_TRUE(answer->value.get<std::string>().ends_with(
        ", expected a sequence of {id, actions: [{id, title}]}"))
        << answer->value;
  }
}

}  // namespace
}  // namespace webshell
