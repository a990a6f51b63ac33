/*
 * Turns the text of a Range header and a body size into one choice: the whole body, one inclusive
 * part, or a refusal. Parsing narrows string views without copying the header, and text that does
 * not fit the single-range form falls back to the whole body before the size is looked at.
 * content_range then words that choice for the reply, so it needs the same size the choice was
 * made with.
 */
#include "webshell/scheme/byte_range.h"

#include <limits>

#include "base/ascii.h"

namespace webshell {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Decimal digits only; a number too large for 64 bits reads as the largest one, which lies
// past the end of every body.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so the value cannot wrap; once it is at the
    // maximum, further digits keep it there.
    value = value > (max - digit) / 10 ? max : value * 10 + digit;
  }
  return value;
}

}  // namespace

RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size) {
  using Kind = RangeChoice::Kind;
  if (!header) return {};
  const auto text = trim(*header);
  const auto equals = text.find('=');
  if (equals == std::string_view::npos ||
      !base::ascii_iequal(trim(text.substr(0, equals)), "bytes"))
    return {};
  const auto spec = trim(text.substr(equals + 1));
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const auto first_text = trim(spec.substr(0, dash));
  const auto last_text = trim(spec.substr(dash + 1));
  if (first_text.empty()) {
    // The last n bytes.
    const auto count = number(last_text);
    if (!count) return {};
    // Neither zero bytes nor an empty body has a last byte to name, and size - 1 below would wrap
    // for size 0.
    if (*count == 0 || size == 0) return {Kind::unsatisfiable};
    // With a size of 1000, "-300" gives 700 to 999, and "-5000" gives 0 to 999.
    return {Kind::part, *count >= size ? 0 : size - *count, size - 1};
  }
  const auto first = number(first_text);
  if (!first) return {};
  // An open end starts at the maximum and is cut below: "200-" of 1000 bytes becomes 200 to 999.
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (!last_text.empty()) {
    const auto given = number(last_text);
    if (!given || *given < *first) return {};
    last = *given;
  }
  // Also catches an empty body, so size - 1 in the next line cannot wrap.
  if (*first >= size) return {Kind::unsatisfiable};
  return {Kind::part, *first, last >= size ? size - 1 : last};
}

std::string content_range(const RangeChoice& choice, std::uint64_t size) {
  if (choice.kind == RangeChoice::Kind::part) {
    return "bytes " + std::to_string(choice.first) + "-" + std::to_string(choice.last) + "/" +
           std::to_string(size);
  }
  return "bytes */" + std::to_string(size);
}

}  // namespace webshell
