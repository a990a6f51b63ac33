// The "kabuk-ilerleme" bookkeeping of one installer download.
#include "app/game/shell_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// One piece of the download as it arrives. An empty total means that no length was announced.
struct Chunk {
  std::uint64_t length;
  std::optional<std::uint64_t> total;
};

struct Sent {
  std::uint64_t inen;
  std::uint64_t toplam;
  int yuzde;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Lets a failed comparison print the three numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.inen << "," << s.toplam << "," << s.yuzde << "}";
}

TEST(ShellProgress, ReportsTheFirstChunkAndEachChangeOfTheWholePercentage) {
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<Sent> sent;
  };
  // Percentages are rounded down. In the second case 5 of 1000 bytes is still 0 and sends nothing,
  // 10 gives 1, and 510 gives 51 in one jump. In the third, 150 of 100 stays at 100, so nothing
  // follows.
  const std::vector<Case> cases{
      {"no announced length: only the first chunk",
       {{10, std::nullopt}, {10, std::nullopt}, {5000, std::nullopt}},
       {{10, 0, 0}}},
      {"announced: first chunk at 0, then per whole percent",
       {{1, 1000}, {4, 1000}, {5, 1000}, {500, 1000}, {490, 1000}},
       {{1, 1000, 0}, {10, 1000, 1}, {510, 1000, 51}, {1000, 1000, 100}}},
      {"more bytes than announced stay at 100 and send nothing more",
       {{60, 100}, {40, 100}, {50, 100}, {1, 100}},
       {{60, 100, 60}, {100, 100, 100}}},
      {"a first chunk with everything reports 100 once", {{7, 7}, {3, 7}}, {{7, 7, 100}}},
  };
  for (const Case& c : cases) {
    // The byte count and the last percentage build up over the chunks, so each case starts with a
    // new object.
    app::ShellProgress progress;
    std::vector<Sent> sent;
    for (const Chunk& chunk : c.chunks) {
      if (auto payload = progress.on_chunk(chunk.length, chunk.total)) {
        EXPECT_EQ(payload->asama, "indiriliyor") << c.name;
        sent.push_back({payload->inen, payload->toplam, payload->yuzde});
      }
    }
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

TEST(ShellProgress, AtMostOneHundredAndOneEventsByteByByte) {
  app::ShellProgress progress;
  int events = 0;
  for (int i = 0; i < 12345; ++i) events += progress.on_chunk(1, 12345).has_value() ? 1 : 0;
  // The first byte reports 0, and each whole percentage from 1 to 100 is then reached once.
  EXPECT_EQ(events, 101);
}

}  // namespace
