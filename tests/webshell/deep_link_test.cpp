// The deep-link plugin against an application state without a loop: its current link, the
// link of a later launch, and the desktop entry it registers.
#include "webshell/plugins/deep_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "temp_dir.h"
#include "webshell/app_state.h"

namespace webshell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A default-constructed istreambuf_iterator marks the end of the stream, so the pair copies the
// file byte for byte. A file that cannot be opened gives an empty string, and the searches for
// entry lines then fail with that empty text.
std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class DeepLinkTest : public ::testing::Test {
 protected:
  // Set before a test body calls start(), so that registration writes below the temporary folder
  // handler_file() looks in. The 1 replaces a value the environment already has.
  void SetUp() override { setenv("XDG_DATA_HOME", data_home.path().c_str(), 1); }

  // An app whose only plugin is a deep-link facility started with `arguments`.
  AppHandle start(std::vector<std::string> arguments, std::string executable = "/opt/q/app") {
    auto state = std::make_shared<AppState>();
    state->config.product_name = "Example";
    state->config.identifier = "com.example.links";
    state->config.plugin_settings["deep-link"] = json{{"desktop", {{"schemes", {"myapp"}}}}};
    DeepLinkOptions options;
    options.arguments = std::move(arguments);
    options.executable = std::move(executable);
    // Records each command instead of running it, so the desktop of whoever runs the tests stays
    // untouched. The callback writes into the fixture, which must outlive the app.
    options.run_tool = [this](const std::vector<std::string>& argv) { tools.push_back(argv); };
    state->plugins.push_back(make_deep_link_plugin(std::move(options)));
    AppHandle app(state);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void and
    // this one returns the app.
    EXPECT_TRUE(state->plugins.back()->on_build(app).ok());
    // Subscribed after on_build, so `sent` holds only what is emitted from here on.
    app.listen(std::string(kNewUrlEvent), [this](const json& payload) { sent.push_back(payload); });
    return app;
  }

  // The "-handler" suffix keeps this entry apart from an installed "com.example.links.desktop" in
  // the same folder.
  fs::path handler_file() const {
    return data_home.path() / "applications" / "com.example.links-handler.desktop";
  }

  qm_test::TempDir data_home;
  std::vector<std::vector<std::string>> tools;
  std::vector<json> sent;
};

TEST_F(DeepLinkTest, CurrentLinkIsTheStartLinkThenTheLatestLaunchLink) {
  auto app = start({"/opt/q/app", "MyApp://davet/1"});
  EXPECT_EQ(*current_links(app), std::vector<std::string>{"myapp://davet/1"});

  auto& plugin = *app.state()->plugins.back();
  plugin.on_second_launch(app, {"/opt/q/app", "myapp://davet/2"}, "/");
  plugin.on_second_launch(app, {"/opt/q/app"}, "/");                     // no link
  plugin.on_second_launch(app, {"/opt/q/app", "other://davet/3"}, "/");  // not ours
  // Two links are not a single link argument, so this launch counts as having none, although both
  // are of the app's scheme.
  plugin.on_second_launch(app, {"/opt/q/app", "myapp://a", "myapp://b"}, "/");
  // Four launches, one event: only the first carried exactly one link of a configured scheme.
  EXPECT_EQ(sent, std::vector<json>{json::array({"myapp://davet/2"})});
  // The three launches without a usable link leave the current link at davet/2 instead of clearing
  // it.
  EXPECT_EQ(*current_links(app), std::vector<std::string>{"myapp://davet/2"});
}

TEST_F(DeepLinkTest, NoCurrentLinkWithoutASingleLinkArgument) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"/opt/q/app"}, {"/opt/q/app", "myapp://x", "--y"}, {"/opt/q/app", "https://x"}}) {
    // Each round builds its own state and plugin, so no link can carry over from the previous
    // arguments.
    auto links = current_links(start(arguments));
    ASSERT_TRUE(links.ok());
    // Having no link is a successful result holding nullopt, not an error. The argument count in
    // the message (1, 3 or 2) tells which case failed.
    EXPECT_EQ(*links, std::nullopt) << arguments.size();
  }
}

TEST_F(DeepLinkTest, RegistersTheDesktopEntryAndAsksTheToolsOnlyWhenItChanged) {
  auto app = start({"/opt/q/app"});
  ASSERT_TRUE(register_link_schemes(app).ok());
  const auto entry = read_text(handler_file());
  EXPECT_NE(entry.find("Exec=\"/opt/q/app\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/myapp;\n"), std::string::npos) << entry;
  // Compared as a whole, so both the commands and their order count: first the database of the
  // folder, then the default handler for the scheme.
  const std::vector<std::vector<std::string>> asked = {
      {"update-desktop-database", "-q", (data_home.path() / "applications").string()},
      {"xdg-mime", "default", "com.example.links-handler.desktop", "x-scheme-handler/myapp"},
  };
  EXPECT_EQ(tools, asked);

  tools.clear();
  ASSERT_TRUE(register_link_schemes(app).ok());
  EXPECT_TRUE(tools.empty()) << "unchanged entry asked the desktop again";

  // The program moved: the entry follows it.
  ASSERT_TRUE(register_link_schemes(start({"/opt/new/app"}, "/opt/new/app")).ok());
  EXPECT_NE(read_text(handler_file()).find("Exec=\"/opt/new/app\" %u"), std::string::npos);
  // `tools` was cleared before the unchanged registration and stayed empty, so equality here means
  // that the moved program alone caused both commands again.
  EXPECT_EQ(tools, asked);
}

TEST_F(DeepLinkTest, AnInstalledEntryForTheSchemesTakesThePlaceOfTheHiddenOne) {
  auto app = start({"/opt/q/app"});
  ASSERT_TRUE(register_link_schemes(app).ok());
  ASSERT_TRUE(fs::exists(handler_file()));
  const fs::path installed = data_home.path() / "applications" / "com.example.links.desktop";
  struct Case {
    const char* name;
    std::string entry;
    bool takes_over;
  };
  const std::string head = "[Desktop Entry]\nType=Application\nName=Example\nExec=/x %u\n";
  // The order matters: the first four entries must leave the hidden one in place, since the last
  // one removes it. "myappx" guards against matching by prefix, and the last case puts the scheme
  // second in the list without a closing semicolon.
  const std::vector<Case> cases = {
      {"no scheme", head, false},
      {"another scheme", head + "MimeType=x-scheme-handler/other;\n", false},
      {"a longer scheme name", head + "MimeType=x-scheme-handler/myappx;\n", false},
      {"in another group", head + "[Desktop Action a]\nMimeType=x-scheme-handler/myapp;\n", false},
      {"declares it", head + "MimeType=text/plain;x-scheme-handler/myapp\n", true},
  };
  for (const Case& c : cases) {
    // The temporary stream truncates the previous case's entry and closes at the end of the
    // statement, so the full text is on disk before the registration reads it.
    std::ofstream(installed) << c.entry;
    tools.clear();
    ASSERT_TRUE(register_link_schemes(app).ok()) << c.name;
    EXPECT_EQ(fs::exists(handler_file()), !c.takes_over) << c.name;
  }
  // Cleared in each round, `tools` now holds the commands of the last case only: removing the
  // hidden entry refreshes the database but sets no default handler.
  EXPECT_EQ(tools,
            (std::vector<std::vector<std::string>>{
                {"update-desktop-database", "-q", (data_home.path() / "applications").string()}}));
  // Nothing more to do at the next start.
  tools.clear();
  ASSERT_TRUE(register_link_schemes(app).ok());
  EXPECT_FALSE(fs::exists(handler_file()));
  EXPECT_TRUE(tools.empty());
}

TEST_F(DeepLinkTest, FailuresAreReportedNotHidden) {
  EXPECT_FALSE(register_link_schemes(AppHandle()).ok());
  EXPECT_FALSE(current_links(AppHandle(std::make_shared<AppState>())).ok());
  // An applications folder that cannot be made.
  std::ofstream(data_home.path() / "applications") << "a file";
  // The plugin still builds, as start() expects; the error comes from the registration itself, and
  // before a tool is asked.
  EXPECT_FALSE(register_link_schemes(start({"/opt/q/app"})).ok());
  EXPECT_TRUE(tools.empty());
}

}  // namespace
}  // namespace webshell
