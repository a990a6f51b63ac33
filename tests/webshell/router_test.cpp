// Routing of calls to plugins and the app's handler, without a display.
#include "webshell/bridge/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace webshell {
namespace {

// A plugin that answers "ping" and records what reached it.
class RecordingPlugin final : public Plugin {
 public:
  explicit RecordingPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Returning true claims the command; false leaves it to be answered as not found. The throw
  // stands for a plugin that fails before answering, whose message has to reach the caller as a
  // rejection.
  bool handle(Request& request, std::string_view command) override {
    seen.emplace_back(command);
    if (command == "ping") {
      request.responder.resolve(name_ + " pong");
      return true;
    }
    if (command == "throw") throw std::runtime_error("plugin broke");
    return false;
  }
  std::vector<std::string> seen;

 private:
  std::string name_;
};

// An app state with two plugins and an app handler that knows one command. The state owns the
// plugins; `first` and `second` only look into them, so tests can read what each one saw.
struct Fixture {
  AppState state;
  RecordingPlugin* first = nullptr;
  RecordingPlugin* second = nullptr;
  std::vector<std::string> app_calls;

  Fixture() {
    auto a = std::make_unique<RecordingPlugin>("window");
    auto b = std::make_unique<RecordingPlugin>("opener");
    // Taken before the moves below, which leave `a` and `b` empty.
    first = a.get();
    second = b.get();
    state.plugins.push_back(std::move(a));
    state.plugins.push_back(std::move(b));
    state.invoke_handler = [this](Request& request) {
      app_calls.push_back(request.name);
      if (request.name == "oyun_durumu") {
        request.responder.resolve("app answer");
        return true;
      }
      return false;
    };
  }

  // Routes one call and returns its answer. The answer is read as soon as route_request returns,
  // so this fits only handlers that reply during the call; without a reply, the "no answer" text
  // stays and fails the comparison.
  Answer send(std::string name, std::optional<std::string> label = "oyun") {
    Answer answer{true, "no answer"};
    Request request;
    request.name = std::move(name);
    request.payload = nlohmann::json::object();
    request.window_label = std::move(label);
    request.responder = Responder([&](Answer a) { answer = std::move(a); });
    route_request(state, std::move(request));
    return answer;
  }
};

TEST(Router, RoutesByNameAndRejectsWhatNobodyHandles) {
  struct Case {
    const char* name;
    bool ok;
    const char* value;
  };
  // The part between `plugin:` and `|` picks the plugin and the rest is the command it sees, so
  // `plugin:window|ping` reaches `window` as `ping`. An unknown plugin, a name without `|` and a
  // different letter case all end as not found, quoting the full name.
  const Case cases[] = {
      {"plugin:window|ping", true, "window pong"},
      {"plugin:opener|ping", true, "opener pong"},
      {"oyun_durumu", true, "app answer"},
      {"plugin:window|nope", false, "Command plugin:window|nope not found"},
      {"plugin:tray|ping", false, "Command plugin:tray|ping not found"},
      {"plugin:window", false, "Command plugin:window not found"},
      {"Oyun_durumu", false, "Command Oyun_durumu not found"},
      {"plugin:window|throw", false, "plugin broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto answer = f.send(c.name);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.value);
  }
}

TEST(Router, PluginNamesNeverReachTheAppHandler) {
  Fixture f;
  (void)f.send("plugin:window|ping");
  (void)f.send("plugin:missing|x");
  // The app handler declines this one, yet it is still recorded, which shows that names without
  // the prefix do get there.
  EXPECT_TRUE(f.app_calls.empty());
  (void)f.send("kasa_oku");
  EXPECT_EQ(f.app_calls, std::vector<std::string>{"kasa_oku"});
  EXPECT_EQ(f.first->seen, std::vector<std::string>{"ping"});
  EXPECT_TRUE(f.second->seen.empty());
}

TEST(Router, AccessCheckGovernsEveryPluginCallButNotAppCommands) {
  Fixture f;
  std::vector<std::pair<std::string, std::string>> checked;
  // The check receives the full name, prefix included, and the label of the calling window. It
  // allows a single key and refuses the others with a text of its own.
  f.state.access_check = [&](std::string_view key, const CallOrigin& origin) -> base::Result<void> {
    checked.emplace_back(key, origin.window_label);
    if (key == "plugin:window|ping") return {};
    return base::err(std::string(key) + " not allowed");
  };
  EXPECT_EQ(f.send("plugin:window|ping").value, "window pong");
  const auto refused = f.send("plugin:opener|ping");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "plugin:opener|ping not allowed");
  // The refusal comes before the plugin is called, so it saw nothing.
  EXPECT_TRUE(f.second->seen.empty());
  EXPECT_EQ(f.send("oyun_durumu").value, "app answer");
  // Three calls went out but only the two plugin calls were checked; `oyun_durumu` passed without
  // one.
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0], (std::pair<std::string, std::string>{"plugin:window|ping", "oyun"}));
}

TEST(Router, NoAppHandlerMeansNotFound) {
  Fixture f;
  f.state.invoke_handler = nullptr;
  EXPECT_EQ(f.send("kasa_oku").value, "Command kasa_oku not found");
}

}  // namespace
}  // namespace webshell
