/*
 * Checks how a Range header and a size become a whole answer, a part or a refusal, and how the
 * Content-Range text is written. A table runs through choose_range, whose bounds are both
 * inclusive and count from 0. Malformed headers fall back to the whole body, while well-formed
 * ranges that hold no byte are unsatisfiable.
 */
#include "webshell/scheme/byte_range.h"

#include <gtest/gtest.h>

namespace webshell {
namespace {

using Kind = RangeChoice::Kind;

TEST(ByteRange, ChoosesThePartAsked) {
  struct Case {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    // The defaults let rows without a part leave out their bounds.
    std::uint64_t first = 0, last = 0;
  };
  // A suffix counts from the end: "-10" of 100 bytes gives 90 to 99.
  const Case cases[] = {
      {std::nullopt, 100, Kind::whole},
      {"bytes=0-9", 100, Kind::part, 0, 9},
      {"bytes=10-19", 100, Kind::part, 10, 19},
      {"bytes=90-", 100, Kind::part, 90, 99},
      {"bytes=90-1000", 100, Kind::part, 90, 99},  // cut to the end
      {"bytes=99-99", 100, Kind::part, 99, 99},
      {"bytes=-10", 100, Kind::part, 90, 99},
      {"bytes=-1000", 100, Kind::part, 0, 99},  // more than there is: all of it
      {"Bytes = 5-6 ", 100, Kind::part, 5, 6},
      {"bytes=100-", 100, Kind::unsatisfiable},
      {"bytes=100-200", 100, Kind::unsatisfiable},
      {"bytes=-0", 100, Kind::unsatisfiable},
      {"bytes=0-", 0, Kind::unsatisfiable},
      {"bytes=-5", 0, Kind::unsatisfiable},
      {"bytes=99999999999999999999999-", 100, Kind::unsatisfiable},  // past every end
      {"bytes=5-2", 100, Kind::whole},                               // malformed: ignored
      {"bytes=0-1,5-6", 100, Kind::whole},  // several ranges are not served as parts
      {"items=0-1", 100, Kind::whole},
      {"bytes=a-b", 100, Kind::whole},
      {"bytes=", 100, Kind::whole},
      {"bytes=-", 100, Kind::whole},
      {"bytes 0-1", 100, Kind::whole},
      {"bytes=+1-2", 100, Kind::whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header ? std::string(*c.header) : "(none)");
    const auto choice = choose_range(c.header, c.size);
    EXPECT_EQ(choice.kind, c.kind);
    // The bounds mean something only for a part, so they are not compared for the other kinds.
    if (c.kind == Kind::part) {
      EXPECT_EQ(choice.first, c.first);
      EXPECT_EQ(choice.last, c.last);
    }
  }
}

TEST(ByteRange, ContentRangeTexts) {
  EXPECT_EQ(content_range({Kind::part, 10, 19}, 100), "bytes 10-19/100");
  // With no part to name, a star takes the place of the bounds and the size is still given.
  EXPECT_EQ(content_range({Kind::unsatisfiable}, 100), "bytes */100");
}

}  // namespace
}  // namespace webshell
