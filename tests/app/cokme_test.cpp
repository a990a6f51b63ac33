// The crash watchdog's decisions: which WebKitGTK report leads to what, and the records.
#include "app/startup/cokme.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace {

using app::ProcessFailedKind;

// Reasons are passed as plain integers, so values outside WebKit's enum can be tried too. Such
// values become `other`, which triggers no action.
TEST(CrashWatchdog, EveryWebKitTerminationReasonIsALostRenderer) {
  const std::pair<int, ProcessFailedKind> cases[] = {
      {WEBKIT_WEB_PROCESS_CRASHED, ProcessFailedKind::render_process_exited},
      {WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, ProcessFailedKind::render_process_exited},
      {WEBKIT_WEB_PROCESS_TERMINATED_BY_API, ProcessFailedKind::render_process_exited},
      {WEBKIT_WEB_PROCESS_TERMINATED_BY_API + 1, ProcessFailedKind::other},  // added later
      {-1, ProcessFailedKind::other},
  };
  for (const auto& [reason, kind] : cases)
    EXPECT_EQ(app::process_failed_kind(reason), kind) << reason;
}

// Holds its own strings, so an entry can still be compared after the sink call that delivered it
// has ended.
struct Seen {
  std::string target;
  base::log::Level level;
  std::string text;
  bool operator==(const Seen&) const = default;
};

class CrashWatchdogActions : public ::testing::Test {
 protected:
  // The sink captures the fixture, so it must be removed before the fixture is destroyed.
  void TearDown() override { base::log::set_sink({}); }

  void collect_records() {
    base::log::set_sink([this](const base::log::Record& record) {
      std::lock_guard lock(mutex);
      records.push_back({std::string(record.target), record.level, std::string(record.text)});
    });
  }

  // The first callback reloads the page, the second restarts the program. Both have the same
  // shape, so swapping them would still compile.
  app::CrashResponse counting() {
    return {[this] { ++reloads; }, [this] { ++restarts; }};
  }

  std::mutex mutex;
  std::vector<Seen> records;
  int reloads = 0;
  int restarts = 0;
};

TEST_F(CrashWatchdogActions, EachKindLeadsToItsOneAction) {
  struct Case {
    ProcessFailedKind kind;
    std::vector<Seen> records;
    int reloads;
    int restarts;
  };
  // Target, level and wording are all compared, so changing any of them in the watchdog needs the
  // same change here.
  const Seen render{"app_lib::cokme", base::log::Level::warn,
                    "[cokme] WebView2 cizim sureci oldu, sayfa yeniden yukleniyor"};
  const Seen browser{"app_lib::cokme", base::log::Level::warn,
                     "[cokme] WebView2 tarayici sureci oldu, uygulama yeniden baslatiliyor"};
  const Case cases[] = {
      {ProcessFailedKind::render_process_exited, {render}, 1, 0},
      {ProcessFailedKind::browser_process_exited, {browser}, 0, 1},  // no reload first
      {ProcessFailedKind::other, {}, 0, 0},
  };
  collect_records();
  for (const auto& c : cases) {
    // All cases share one fixture, so what the previous case left must be cleared before the next.
    records.clear();
    reloads = restarts = 0;
    app::on_process_failed(c.kind, counting());
    EXPECT_EQ(records, c.records) << static_cast<int>(c.kind);
    EXPECT_EQ(reloads, c.reloads) << static_cast<int>(c.kind);
    EXPECT_EQ(restarts, c.restarts) << static_cast<int>(c.kind);
  }
}

// There is no limit and no once-only latch: three losses give three reloads and three records.
TEST_F(CrashWatchdogActions, RepeatedRendererLossIsHandledEveryTime) {
  collect_records();
  for (int i = 0; i < 3; ++i)
    app::on_process_failed(ProcessFailedKind::render_process_exited, counting());
  EXPECT_EQ(reloads, 3);
  EXPECT_EQ(records.size(), 3u);
}

// The actions must not depend on logging, so both are tried with no sink set.
TEST_F(CrashWatchdogActions, ActsWithoutALogSink) {
  base::log::set_sink({});
  app::on_process_failed(ProcessFailedKind::render_process_exited, counting());
  app::on_process_failed(ProcessFailedKind::browser_process_exited, counting());
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(restarts, 1);
}

}  // namespace
