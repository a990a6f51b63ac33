/*
 * Checks that core::emit_game_progress turns its arguments into one event with a JSON payload, and
 * that trouble with the sink never reaches the caller. One sink records what it is given and the
 * other throws on each call; both are read right after the call returns, so the emit must have
 * happened by then.
 */
#include "core/game_progress.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

class RecordingSink : public core::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    // The views are copied into strings because the test reads them after emit has returned, when
    // the caller's buffers may be gone.
    events.emplace_back(std::string(event), std::string(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events;
};

class FailingSink : public core::EventSink {
 public:
  void emit(std::string_view, std::string_view) override {
    // Counted before the throw, so a second attempt after a failure would show as 2.
    ++calls;
    throw std::runtime_error("page gone");
  }
  int calls = 0;
};

TEST(EmitGameProgress, SendsOneCompactPayloadInFieldOrder) {
  struct Case {
    const char* asama;
    std::uint64_t inen, toplam;
    std::uint8_t yuzde;
    const char* payload;
  };
  const Case cases[] = {
      {"indiriliyor", 300, 600, 50,
       R"({"asama":"indiriliyor","inen":300,"toplam":600,"yuzde":50})"},
      {"aciliyor", 0, 1, 0, R"({"asama":"aciliyor","inen":0,"toplam":1,"yuzde":0})"},
      // Full 64-bit counts are written exactly, not as floating point.
      {"bitti", 18446744073709551615u, 18446744073709551615u, 100,
       R"({"asama":"bitti","inen":18446744073709551615,"toplam":18446744073709551615,"yuzde":100})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asama);
    RecordingSink sink;
    core::emit_game_progress(&sink, c.asama, c.inen, c.toplam, c.yuzde);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "oyun-ilerleme");
    // Compared as text, not as parsed JSON, so field order and spacing count too.
    EXPECT_EQ(sink.events[0].second, c.payload);
  }
}

TEST(EmitGameProgress, FailedEmitIsDroppedAndNotRepeated) {
  FailingSink sink;
  EXPECT_NO_THROW(core::emit_game_progress(&sink, "indiriliyor", 1, 2, 50));
  EXPECT_EQ(sink.calls, 1);
  EXPECT_NO_THROW(core::emit_game_progress(nullptr, "indiriliyor", 1, 2, 50));
}

}  // namespace
