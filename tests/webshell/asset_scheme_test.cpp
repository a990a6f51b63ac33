// The app's origin as the page sees it: asset keys, fall-backs, content types,
// and local storage that outlives a run.
#include <gtest/gtest.h>

#include "shell_harness.h"

namespace webshell {
namespace {

using testing::MapProvider;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

constexpr const char* kFetchAll = R"js(
    const get = async (path) => {
      const response = await fetch(path);
      return { status: response.status, type: response.headers.get('content-type'),
               text: await response.text() };
    };
    result = {};
    for (const path of PATHS) result[path] = await get(path);
)js";

TEST(AssetScheme, FallbacksAndContentTypes) {
  ShellOptions options;
  options.start = "start.html";
  options.files = {
      {"/index.html", "root index"},
      {"/about.html", "about page"},
      {"/docs/index.html", "docs index"},
      {"/data/v.json", "{\"a\":1}"},
      {"/a b.txt", "spaced"},
      {"/lib/x.mjs", "export {}"},
      {"/blob", "no extension"},
  };
  std::string body =
      "const PATHS = ['/about', '/docs', '/docs/', '/missing/deep.png', '/',"
      " '/data/v.json?cache=1#frag', '/a%20b.txt', '/lib/x.mjs', '/blob', '/about.html'];";
  body += kFetchAll;
  body += "result.origin = location.origin; result.protocol = location.protocol;";
  options.files["/start.html"] = page_with(body);
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  struct Want {
    const char* path;
    const char* text;
    const char* type;
  };
  const Want wants[] = {
      {"/about", "about page", "text/html"},
      {"/docs", "docs index", "text/html"},
      {"/docs/", "docs index", "text/html"},
      {"/missing/deep.png", "root index", "text/html"},
      {"/", "root index", "text/html"},
      {"/data/v.json?cache=1#frag", "{\"a\":1}", "application/json"},
      {"/a%20b.txt", "spaced", "text/plain"},
      {"/lib/x.mjs", "export {}", "text/javascript"},
      {"/blob", "no extension", "application/octet-stream"},
      {"/about.html", "about page", "text/html"},
  };
  for (const auto& want : wants) {
    SCOPED_TRACE(want.path);
    const auto& got = r[want.path];
    EXPECT_EQ(got["status"], 200);
    EXPECT_EQ(got["text"], want.text);
    EXPECT_EQ(got["type"], want.type);
  }
  EXPECT_EQ(r["protocol"], "app:");
}

TEST(AssetScheme, NotFoundWhenEvenIndexIsMissing) {
  ShellOptions options;
  options.start = "start.html";
  std::string body = "const PATHS = ['/nothing.js', '/'];";
  body += kFetchAll;
  options.files["/start.html"] = page_with(body);
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result["/nothing.js"]["status"], 404);
  EXPECT_EQ(run.result["/"]["status"], 404);
}

TEST(AssetScheme, ProviderSetupRunsOnceAfterTheWindowsExist) {
  ShellOptions options;
  bool hook_saw_window = false;
  int hook_calls = 0;
  std::shared_ptr<MapProvider> provider;
  options.setup = [&](AppHandle app) -> base::Result<void> {
    ++hook_calls;
    hook_saw_window = app.window("main").has_value();
    // The provider's setup ran before the hook.
    EXPECT_EQ(provider->setup_calls, 1);
    return {};
  };
  options.files["/index.html"] = page_with("result = 1;");
  const auto run = run_shell(std::move(options), &provider);
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(provider->setup_calls, 1);
  EXPECT_TRUE(provider->window_existed_at_setup);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(hook_saw_window);
}

TEST(AssetScheme, LocalStoragePersistsAcrossRuns) {
  qm_test::TempDir home;
  {
    ShellOptions first;
    first.data_home = home.path();
    first.files["/index.html"] = page_with(
        "localStorage.setItem('qm_locale', 'tr'); result = localStorage.getItem('qm_locale');");
    const auto run = run_shell(std::move(first));
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.result, "tr");
  }
  // Written to the app's own data folder, not kept in memory.
  bool stored = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           home.path() / "com.example.webshell-test" / "webview" / "data")) {
    stored = stored || entry.path().filename() == "app_localhost_0.localstorage";
  }
  EXPECT_TRUE(stored);
  ShellOptions second;
  second.data_home = home.path();
  second.files["/index.html"] = page_with("result = localStorage.getItem('qm_locale');");
  const auto run = run_shell(std::move(second));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result, "tr");
}

TEST(AssetScheme, SetupHookErrorEndsTheRun) {
  ShellOptions options;
  options.setup = [](AppHandle) -> base::Result<void> { return base::err("kurulum bozuk"); };
  options.files["/index.html"] = page_with("result = 1;");
  const auto run = run_shell(std::move(options));
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.failure, "kurulum bozuk");
}

}  // namespace
}  // namespace webshell
