// Revealing a file in its folder: through the file manager's D-Bus interface, or by opening the
// folder when no file manager answers.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "fake_file_manager.h"
#include "temp_dir.h"
#include "webshell/app_state.h"
#include "webshell/plugins/opener.h"

namespace webshell {
namespace {

using nlohmann::json;

// Runs the opener plugin without a window or a real folder opener: the options name the file
// manager to ask on D-Bus, and folders that would be opened are recorded instead. The callback
// keeps `this`, so the object has to stay where it was built.
struct Reveal {
  std::vector<std::string> opened;  // folders opened instead
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::unique_ptr<Plugin> plugin;

  explicit Reveal(std::string file_manager) {
    OpenerOptions options;
    options.reveal.file_manager = std::move(file_manager);
    options.reveal.open_folder = [this](const std::string& uri) -> base::Result<void> {
      opened.push_back(uri);
      return {};
    };
    plugin = make_opener_plugin(std::move(options));
  }

  // Sends one reveal request and waits for its answer. The reply may come after handle() returns,
  // so the loop runs the default main context, blocking between events, until the responder has
  // filled `answer`. That local is captured by reference and outlives the wait.
  Answer call(json args) {
    std::optional<Answer> answer;
    Request request;
    request.name = "plugin:opener|reveal_item_in_dir";
    request.payload = std::move(args);
    request.app = AppHandle(state);
    request.responder = Responder([&answer](Answer a) { answer = std::move(a); });
    // Handled means the plugin knows the command; refusals also return true here and arrive
    // through the responder.
    EXPECT_TRUE(plugin->handle(request, "reveal_item_in_dir"));
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
  }
};

TEST(RevealItem, TheFileManagerShowsTheItem) {
  qm_test::TempDir dir;
  std::ofstream(dir.path() / "kayit 1.png") << "x";
  testing::FakeFileManager manager;
  Reveal reveal(manager.name());
  const auto answer = reveal.call({{"path", (dir.path() / "kayit 1.png").string()}});
  EXPECT_TRUE(answer.ok) << answer.value;
  ASSERT_EQ(manager.shown.size(), 1u);
  // The item travels as a file URI, so the blank in `kayit 1.png` becomes `%20`.
  EXPECT_EQ(manager.shown[0], "file://" + dir.path().string() + "/kayit%201.png");
  EXPECT_TRUE(reveal.opened.empty());
}

TEST(RevealItem, WithoutAFileManagerTheFolderOpens) {
  qm_test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "saves");
  Reveal reveal("org.example.QmFileManagerTest.nobody");
  // Appending "" adds a trailing slash. The item is still `saves`, so the folder opened is its
  // parent, the temp folder, and not `saves` itself.
  const auto answer = reveal.call({{"path", (dir.path() / "saves" / "").string()}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(reveal.opened, std::vector<std::string>{"file://" + dir.path().string()});
}

TEST(RevealItem, RefusesPathsItCannotShow) {
  Reveal reveal("org.example.QmFileManagerTest.nobody");
  // Three separate refusals: a path that is not absolute, an absolute path where nothing exists,
  // and no path at all. The first and last use the argument error format, the middle one names the
  // path.
  const std::pair<json, std::string> cases[] = {
      {{{"path", "relative/file"}},
       "invalid args `path` for command `plugin:opener|reveal_item_in_dir`: expected an absolute "
       "path"},
      {{{"path", "/no/such/file"}}, "cannot reveal /no/such/file: no such file or folder"},
      {json::object(),
       "invalid args `path` for command `plugin:opener|reveal_item_in_dir`: command "
       "plugin:opener|reveal_item_in_dir missing required key path"},
  };
  for (const auto& [args, text] : cases) {
    const auto answer = reveal.call(args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.value, text);
  }
  // Checked after all cases, so a refusal that still opened a folder would show here.
  EXPECT_TRUE(reveal.opened.empty());
}

}  // namespace
}  // namespace webshell
