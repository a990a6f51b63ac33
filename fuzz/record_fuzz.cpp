// The JSON record reader against arbitrary bytes: the version manifest, the file list, a record
// that holds every field type the reader knows, and a bare JSON value.
//  - Whatever is accepted is JSON, and is the value nlohmann's own parser reads from it.
//  - A record written and read again is equal (written again, it gives the same text), and the
//    text path and the parsed-value path agree.
//  - A refusal carries a message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "core/list/file_list.h"
#include "core/manifest/surum.h"
#include "core/record/json_record.h"

namespace {

struct Inner {
  std::int8_t small = 0;
  std::optional<std::string> note;
};

// One of each field type and presence, so that every reading path is reached from one input.
struct Every {
  std::uint16_t port = 0;
  std::int64_t delta = 0;
  bool flag = false;
  std::string text;
  std::array<std::uint8_t, 2> pair{};
  std::tuple<std::string, std::int32_t> tagged;
  std::vector<Inner> inners;
  nlohmann::json any;
  std::optional<std::uint64_t> maybe;
  std::string fallback = "yok";
};

struct Pair {
  std::uint32_t first = 0;
  std::string second;
};

}  // namespace

template <>
struct core::json::RecordLayout<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::tuple{required("small", &Inner::small), optional("note", &Inner::note)};
};

template <>
struct core::json::RecordLayout<Every> {
  static constexpr std::string_view name = "Every";
  static constexpr auto fields = std::tuple{
      required("port", &Every::port),     required("delta", &Every::delta),
      required("flag", &Every::flag),     required("text", &Every::text),
      required("pair", &Every::pair),     required("tagged", &Every::tagged),
      required("inners", &Every::inners), required("any", &Every::any),
      optional("maybe", &Every::maybe),   defaulted("fallback", &Every::fallback),
  };
};

template <>
struct core::json::RecordLayout<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr bool positional = true;
  static constexpr auto fields =
      std::tuple{required("first", &Pair::first), required("second", &Pair::second)};
};

namespace {

namespace json = core::json;

template <class T>
void check_round_trip(std::string_view bytes) {
  const auto first = json::read_text<T>(bytes);
  if (!first) {
    FUZZ_CHECK(!first.error().empty());
    return;
  }
  FUZZ_CHECK(nlohmann::json::accept(bytes));
  const std::string written = json::write(*first);
  const auto second = json::read_text<T>(written);
  FUZZ_CHECK(second.ok());
  FUZZ_CHECK(json::write(*second) == written);
  const auto parsed = json::read_parsed<T>(nlohmann::json::parse(written));
  FUZZ_CHECK(parsed.ok());
  FUZZ_CHECK(json::write(*parsed) == written);
}

std::size_t depth_of(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& element : value) deepest = std::max(deepest, depth_of(element));
  return deepest + 1;
}

// The reader's view of a bare value against nlohmann's DOM parser, which is the reference: the
// same values are accepted (less a leading byte-order mark and nesting past the limit) and
// read as equal values.
void check_against_dom(std::string_view bytes) {
  const auto mine = json::read_text<nlohmann::json>(bytes);
  const bool bom = bytes.starts_with("\xEF\xBB\xBF");
  if (bom || !nlohmann::json::accept(bytes)) {
    FUZZ_CHECK(!mine.ok());
    return;
  }
  const auto reference = nlohmann::json::parse(bytes);
  if (depth_of(reference) > json::max_depth) {
    FUZZ_CHECK(!mine.ok());
    return;
  }
  FUZZ_CHECK(mine.ok());
  FUZZ_CHECK(*mine == reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_round_trip<core::Surum>(bytes);
  check_round_trip<core::Liste>(bytes);
  check_round_trip<Every>(bytes);
  check_round_trip<Pair>(bytes);
  check_against_dom(bytes);
  const auto surum = core::read_surum(bytes);
  FUZZ_CHECK(surum.ok() == json::read_text<core::Surum>(bytes).ok());
  return 0;
}
