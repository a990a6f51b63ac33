// What goes wrong in a page reaches the program's log: console errors, uncaught errors,
// unhandled rejections and failed loads, one line each, capped per page.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell_harness.h"
#include "webshell/page_log/page_log.h"

namespace webshell {
namespace {

using testing::page_with;
using testing::run_shell;
using testing::ShellOptions;

// Collects the log records of the page and of the media part while it lives. Create it before the
// shell runs, or early records are missed.
struct Lines {
  Lines() {
    base::log::set_sink([this](const base::log::Record& record) {
      // The sink and `page_has` share this lock, which guards both lists.
      std::lock_guard lock(mutex);
      if (record.target == "webshell::page main") page.emplace_back(record.text);
      if (record.target == "webshell::media") media.emplace_back(record.text);
    });
  }
  // The sink holds `this`, so it must be taken out before the object is gone.
  ~Lines() { base::log::set_sink({}); }
  // Takes the lock itself, so a caller that already holds the mutex would block forever.
  bool page_has(std::string_view start) {
    std::lock_guard lock(mutex);
    for (const auto& line : page) {
      if (line.starts_with(start)) return true;
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> page;
  std::vector<std::string> media;
};

TEST(PageLog, ErrorsAndFailedLoadsOfThePageAreLoggedOneLineEachUpToTheCap) {
  Lines lines;
  ShellOptions options;
  // The genuine errors come first and are awaited, so they are logged before the 150 flood
  // messages use up the cap.
  options.files = {{"/index.html", page_with(R"js(
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const failed = (el) => new Promise((resolve) => el.addEventListener('error', resolve));
    console.error('plain', { a: 1 }, new Error('inner'));
    console.error('two\nlines');
    setTimeout(() => { throw new TypeError('thrown late'); });
    Promise.reject(new Error('nobody waits'));
    const image = document.createElement('img');
    const imageFailed = failed(image);
    image.src = 'missing.png';  // answered with the page itself, which is no image
    document.body.appendChild(image);
    const sound = new Audio('sounds/missing.mp3');
    const soundFailed = failed(sound);
    sound.play().catch(() => {});
    await Promise.all([imageFailed, soundFailed]);
    await wait(200);
    // Past the page script's own cap, straight to the handler: the program caps too.
    for (let i = 0; i < 150; i++) {
      window.webkit.messageHandlers.__kabuk_log.postMessage(
        JSON.stringify({ kind: 'console.error', text: 'flood ' + i }));
    }
    result = 'done';
  )js")}};
  const auto run = run_shell(std::move(options));
  ASSERT_TRUE(run.finished) << run.failure;
  // Beginnings are enough here, since positions in the script and the details of a media error may
  // follow.
  for (const char* start : {
           "console.error: plain {\"a\":1} Error: inner",
           "console.error: two lines",
           "uncaught: TypeError: thrown late at app://localhost/index.html:",
           "unhandled rejection: Error: nobody waits",
           "load failed: img app://localhost/missing.png",
           "load failed: audio app://localhost/sounds/missing.mp3 (MEDIA_ERR_SRC_NOT_SUPPORTED",
           "console.error: flood 0",
       }) {
    EXPECT_TRUE(lines.page_has(start)) << start;
  }
  // Taken only after the `page_has` calls, which lock the same mutex. From here the lists are read
  // directly.
  std::lock_guard lock(lines.mutex);
  // The extra line is the closing notice: `kMaxPageLogLines` messages are kept, one notice
  // follows, and the rest of the flood leaves nothing.
  ASSERT_EQ(lines.page.size(), static_cast<std::size_t>(kMaxPageLogLines) + 1);
  EXPECT_EQ(lines.page.back(), "further messages of this page are not logged");
  for (const auto& line : lines.page) EXPECT_EQ(line.find('\n'), std::string::npos);
  // The image adds nothing here, because its request was answered with the page. Only the sound
  // was looked up as a media file.
  EXPECT_EQ(lines.media, std::vector<std::string>{"no such media file: /sounds/missing.mp3"});
}

}  // namespace
}  // namespace webshell
