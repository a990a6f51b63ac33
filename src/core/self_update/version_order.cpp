/*
 * Orders two version texts by semantic-version precedence, giving -1, 0 or 1, or an error naming
 * the text that does not parse. Parsing is strict and comes first for both sides; the comparison
 * then relies on it, above all on numbers without leading zeros. The three core numbers decide
 * first, the pre-release parts only when those are equal.
 */
#include "core/self_update/version_order.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace core {

namespace {

struct ParsedVersion {
  std::uint64_t numbers[3]{};
  std::vector<std::string> pre_release;  // empty: a release
};

bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty parts are kept: "1..2" gives "1", "", "2", and an empty text gives one empty part. The
// callers depend on this to refuse them. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<ParsedVersion> parse_version(std::string_view text) {
  // The build part is cut off first because it may contain a dash: "1.0.0+a-b" is a release, not a
  // pre-release. It is checked for empty parts and then dropped, so "1.0.0+a" and "1.0.0+b"
  // compare equal.
  if (const auto plus = text.find('+'); plus != text.npos) {
    const auto build = split(text.substr(plus + 1), '.');
    for (const auto part : build) {
      if (part.empty()) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  ParsedVersion version;
  // Only the first dash separates; "1.0.0-rc-1.2" has the pre-release parts "rc-1" and "2".
  if (const auto dash = text.find('-'); dash != text.npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (part.empty() || (is_numeric(part) && part.size() > 1 && part[0] == '0')) {
        return std::nullopt;
      }
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core_parts = split(text, '.');
  if (core_parts.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto part = core_parts[i];
    if (!is_numeric(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    // A number beyond 64 bits, such as 18446744073709551616, is reported as out of range and makes
    // the version invalid instead of wrapping.
    const auto [end, ec] =
        std::from_chars(part.data(), part.data() + part.size(), version.numbers[i]);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  }
  return version;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_num = is_numeric(a);
  const bool b_num = is_numeric(b);
  if (a_num && b_num) {
    // Digits are compared as text, so their length cannot overflow anything: "9" is shorter than
    // "10" and therefore lower, and at equal length text order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;  // numeric identifiers rank lower
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

base::Result<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse_version(a);
  if (!left) return base::err("gecersiz surum: " + std::string(a));
  const auto right = parse_version(b);
  if (!right) return base::err("gecersiz surum: " + std::string(b));
  // Compared as numbers, so 1.0.9 is below 1.0.10.
  for (std::size_t i = 0; i < 3; ++i) {
    if (left->numbers[i] != right->numbers[i]) {
      return left->numbers[i] < right->numbers[i] ? -1 : 1;
    }
  }
  const auto& lp = left->pre_release;
  const auto& rp = right->pre_release;
  if (lp.empty() || rp.empty()) {
    if (lp.empty() == rp.empty()) return 0;
    return lp.empty() ? 1 : -1;  // a release outranks its pre-releases
  }
  for (std::size_t i = 0; i < lp.size() && i < rp.size(); ++i) {
    if (const int c = compare_identifiers(lp[i], rp[i]); c != 0) return c;
  }
  // All shared parts are equal here, so the longer list ranks higher: "1.0.0-rc" is below
  // "1.0.0-rc.1".
  if (lp.size() == rp.size()) return 0;
  return lp.size() < rp.size() ? -1 : 1;
}

}  // namespace core
