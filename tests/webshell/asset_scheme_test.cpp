// The app's origin as the page sees it: asset keys, fall-backs, content types,
// and local storage that outlives a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell_harness.h"
#include "webshell/scheme/open_beneath.h"

namespace webshell {
namespace {

using testing::MapProvider;
using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// The snippet reads PATHS, so its declaration must come before it in the same script. Answers are
// stored under the path as written, query and fragment included, and the tests look them up by
// that text.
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
  // The script lives in its own start page, so "/index.html" can stay a plain text that is easy to
  // recognise when it answers as a fall-back.
  options.start = "start.html";
  options.files = {
      {"/index.html", "root index"},
      {"/about.html", "about page"},
      {"/docs/index.html", "docs index"},
      {"/data/v.json", "{\"a\":1}"},
      {"/a b.txt", "spaced"},
      {"/lib/x.mjs", "export {}"},
      {"/blob", "no extension"},
      {"/img/LOGO.GIF", "GIF89a"},
      {"/ICON.ICO", "ico"},
  };
  std::string body =
      "const PATHS = ['/about', '/docs', '/docs/', '/missing/deep.png', '/',"
      " '/data/v.json?cache=1#frag', '/a%20b.txt', '/lib/x.mjs', '/blob', '/about.html',"
      " '/img/LOGO.GIF', '/ICON.ICO'];";
  // The order matters: PATHS must be declared before the loop reads it, and the loop's snippet
  // assigns a new object to `result`, so fields such as `origin` can be added only after it.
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
  // The type follows the key that was served, not the path that was asked: "/missing/deep.png"
  // ends at "/index.html" and so comes back as "text/html" with status 200.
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
      // Upper-case endings by ASCII rules, also in the Turkish locale ("I" is not "i" there).
      {"/img/LOGO.GIF", "GIF89a", "image/gif"},
      {"/ICON.ICO", "ico", "image/x-icon"},
  };
  for (const auto& want : wants) {
    SCOPED_TRACE(want.path);
    // `r` is const, and indexing a const nlohmann::json needs a key that exists, so a path listed
    // in `wants` must also stand in PATHS.
    const auto& got = r[want.path];
    EXPECT_EQ(got["status"], 200);
    EXPECT_EQ(got["text"], want.text);
    EXPECT_EQ(got["type"], want.type);
  }
  EXPECT_EQ(r["protocol"], "app:");
}

// A provider over a folder: every key is a file there, opened for the framework to stream.
class FolderProvider : public AssetProvider {
 public:
  explicit FolderProvider(std::filesystem::path folder) : folder_(std::move(folder)) {}
  void setup(AppHandle) override {}
  // Leading slashes are stripped to make the name relative to the folder: "/media.bin" becomes
  // "media.bin". An empty result means there is no such file, and the next fall-back key is tried.
  std::optional<AssetFile> open_file(std::string_view key) const override {
    while (!key.empty() && key.front() == '/') key.remove_prefix(1);
    return open_file_beneath(folder_, std::string(key));
  }
  // Content comes from open_file alone, so an answer in this test cannot have come from memory.
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view) const override {
    return std::nullopt;
  }
  std::vector<AssetEntry> list() const override { return {}; }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }

 private:
  std::filesystem::path folder_;
};

// Media elements seek with Range requests: files and in-memory assets alike answer them.
TEST(AssetScheme, RangesOfFilesAndOfMemory) {
  qm_test::TempDir dir;
  const auto served = dir.path() / "served";
  std::filesystem::create_directories(served);
  std::filesystem::create_directories(dir.path() / "outside");
  std::string media(1000, '\0');
  // Byte i holds i % 251, so the first and last byte of an answer show where it was cut. Byte 990
  // is 237 and byte 999 is 246; the pattern starts again at byte 251, which is 0.
  for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i % 251);
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the shell reads it.
  std::ofstream(served / "media.bin", std::ios::binary) << media;
  std::ofstream(dir.path() / "outside" / "secret.txt") << "secret";
  // This link stays inside the served folder and must work like the file itself, ranges included.
  std::filesystem::create_symlink("media.bin", served / "alias.bin");
  // Two links lead out of the folder, this one by an absolute target and the next by a relative
  // one through "..", so both ways of leaving are covered.
  std::filesystem::create_symlink(dir.path() / "outside" / "secret.txt", served / "escape.txt");
  std::filesystem::create_symlink("../outside/secret.txt", served / "up.txt");
  // This page is also the fall-back answer for the two links that lead out. Its text must
  // therefore not contain the word "secret", or the checks at the end would fail on the page
  // itself.
  std::ofstream(served / "index.html") << page_with(R"js(
    const get = async (path, range) => {
      const response = await fetch(path, range ? { headers: { Range: range } } : {});
      const bytes = new Uint8Array(await response.arrayBuffer());
      return { status: response.status, range: response.headers.get('content-range'),
               length: response.headers.get('content-length'),
               accept: response.headers.get('accept-ranges'),
               size: bytes.length, first: bytes[0], last: bytes[bytes.length - 1] };
    };
    const text = async (path) => (await fetch(path)).text();
    result = {
      whole: await get('/media.bin'),
      middle: await get('/media.bin', 'bytes=10-19'),
      tail: await get('/media.bin', 'bytes=990-'),
      suffix: await get('/media.bin', 'bytes=-5'),
      past: await get('/media.bin', 'bytes=1000-'),
      malformed: await get('/media.bin', 'bytes=5-2'),
      alias: await get('/alias.bin', 'bytes=250-251'),
      escape: await text('/escape.txt'),
      up: await text('/up.txt'),
    };
  )js");
  ShellOptions options;
  options.provider = std::make_unique<FolderProvider>(served);
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  const auto& r = run.result;
  // `range` is JSON rather than a string so that nullptr can stand for a missing Content-Range
  // header, which the page reads as null.
  struct Want {
    const char* name;
    int status;
    nlohmann::json range;
    int size, first, last;
  };
  // The suffix form counts from the end: "bytes=-5" of 1000 bytes starts at 1000 - 5 = 995. A
  // range that ends before it starts, "bytes=5-2", is ignored and the whole file comes with status
  // 200.
  const Want wants[] = {
      {"whole", 200, nullptr, 1000, 0, 999 % 251},
      {"middle", 206, "bytes 10-19/1000", 10, 10, 19},
      {"tail", 206, "bytes 990-999/1000", 10, 990 % 251, 999 % 251},
      {"suffix", 206, "bytes 995-999/1000", 5, 995 % 251, 999 % 251},
      {"malformed", 200, nullptr, 1000, 0, 999 % 251},
      {"alias", 206, "bytes 250-251/1000", 2, 250, 0},
  };
  for (const auto& want : wants) {
    SCOPED_TRACE(want.name);
    const auto& got = r[want.name];
    EXPECT_EQ(got["status"], want.status);
    EXPECT_EQ(got["range"], want.range);
    EXPECT_EQ(got["size"], want.size);
    // Header values reach the page as text, so the expected length is turned into a string before
    // the comparison.
    EXPECT_EQ(got["length"], std::to_string(want.size));
    EXPECT_EQ(got["accept"], "bytes");
    EXPECT_EQ(got["first"], want.first);
    EXPECT_EQ(got["last"], want.last);
  }
  // "bytes=1000-" starts just after the last byte, 999. It is checked apart from the table because
  // an empty body has no first or last byte to compare.
  EXPECT_EQ(r["past"]["status"], 416);
  EXPECT_EQ(r["past"]["range"], "bytes */1000");
  EXPECT_EQ(r["past"]["size"], 0);
  // A link out of the folder is no file of it: the fall-back page answers instead.
  EXPECT_EQ(r["escape"].get<std::string>().find("secret"), std::string::npos);
  EXPECT_EQ(r["up"].get<std::string>().find("secret"), std::string::npos);
}

TEST(AssetScheme, InMemoryAssetsAnswerRangesToo) {
  ShellOptions options;
  options.files["/data.txt"] = "0123456789";
  // The file has ten bytes. "bytes=2-4" includes both ends and gives three of them, "bytes=-3"
  // starts at 10 - 3 = 7, and "bytes=10-" starts past the last byte, 9, so it gets 416 and an
  // empty text.
  options.files["/index.html"] = page_with(R"js(
    const get = async (range) => {
      const response = await fetch('/data.txt', { headers: { Range: range } });
      return [response.status, response.headers.get('content-range'), await response.text()];
    };
    result = [await get('bytes=2-4'), await get('bytes=-3'), await get('bytes=10-')];
  )js");
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  // Each inner list has three elements, so nlohmann::json builds arrays from them and not key and
  // value pairs, matching the arrays made by the page.
  EXPECT_EQ(run.result, (nlohmann::json{{206, "bytes 2-4/10", "234"},
                                        {206, "bytes 7-9/10", "789"},
                                        {416, "bytes */10", ""}}));
}

TEST(AssetScheme, NotFoundWhenEvenIndexIsMissing) {
  ShellOptions options;
  // The page needs a start file other than "/index.html", because the test depends on that key
  // being absent: it is the last fall-back, and "/" maps to it too.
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
  // The hook reads this pointer through its reference capture, so run_shell has to fill it before
  // the hook is called.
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
  // The count is checked again after the run, which would show a second setup call made later than
  // the hook.
  EXPECT_EQ(provider->setup_calls, 1);
  EXPECT_TRUE(provider->window_existed_at_setup);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(hook_saw_window);
}

TEST(AssetScheme, LocalStoragePersistsAcrossRuns) {
  // The folder is declared outside the block below so that it outlives the first run and can be
  // handed to the second.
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
  // The iterator throws if the folder does not exist, so a run that stored nothing there fails the
  // test here already.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           home.path() / "com.example.webshell-test" / "webview" / "data")) {
    // The file name carries the origin's scheme and host. The `||` keeps an earlier match from
    // being overwritten by later entries.
    stored = stored || entry.path().filename() == "app_localhost_0.localstorage";
  }
  EXPECT_TRUE(stored);
  ShellOptions second;
  second.data_home = home.path();
  // The second page only reads the item, so "tr" can come only from what the first run stored.
  second.files["/index.html"] = page_with("result = localStorage.getItem('qm_locale');");
  const auto run = run_shell(std::move(second));
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_EQ(run.result, "tr");
}

TEST(AssetScheme, SetupHookErrorEndsTheRun) {
  ShellOptions options;
  // An error from the hook ends the run before the page reports a result, and its text arrives
  // unchanged in `run.failure`.
  options.setup = [](AppHandle) -> base::Result<void> { return base::err("kurulum bozuk"); };
  options.files["/index.html"] = page_with("result = 1;");
  const auto run = run_shell(std::move(options));
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(run.failure, "kurulum bozuk");
}

}  // namespace
}  // namespace webshell
